/* Signs a file with a fresh authority's user key and verifies the signature, through the
   ibs library alone: writes authority.pub and FILE.sig, which `ibs verify` reads too. */

#include <ibs.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char id[] = "alice@example.org 2027";
static const char ns[] = "file";

/* The whole of a file, in memory; NULL when it cannot be read. */
static uint8_t *read_file(const char *name, size_t *size)
{
    uint8_t *bytes = NULL;
    long length;
    FILE *in = fopen(name, "rb");
    if (in == NULL || fseek(in, 0, SEEK_END) != 0 || (length = ftell(in)) < 0
        || fseek(in, 0, SEEK_SET) != 0 || (bytes = malloc((size_t)length + 1)) == NULL
        || fread(bytes, 1, (size_t)length, in) != (size_t)length) {
        free(bytes);
        bytes = NULL;
    }
    *size = bytes == NULL ? 0 : (size_t)length;
    if (in != NULL)
        fclose(in);
    return bytes;
}

static int write_file(const char *name, const ibs_buffer *file)
{
    FILE *out = fopen(name, "wb");
    int written = out != NULL && fwrite(file->data, 1, file->size, out) == file->size;
    return (out == NULL || fclose(out) == 0) && written;
}

int main(int argc, char **argv)
{
    ibs_authority *authority = NULL;
    ibs_public *public_key = NULL;
    ibs_user_key *key = NULL;
    ibs_buffer pub_file = {NULL, 0}, sig_file = {NULL, 0};
    ibs_error error = {""};
    ibs_status status = IBS_FAILURE;
    uint8_t *message = NULL;
    size_t message_size = 0;
    char sig_name[4096];

    if (argc != 2 || snprintf(sig_name, sizeof sig_name, "%s.sig", argv[1]) >= (int)sizeof sig_name) {
        fprintf(stderr, "usage: sign_and_verify FILE\n");
        return 2;
    }
    if ((message = read_file(argv[1], &message_size)) == NULL) {
        fprintf(stderr, "%s: cannot read it\n", argv[1]);
        return 2;
    }
    /* The authority makes a user key for the identity; the user signs; anyone verifies
       with the authority's public key and the identity alone. */
    if ((status = ibs_setup(&authority, &error)) != IBS_OK
        || (status = ibs_authority_public(authority, &public_key, &error)) != IBS_OK
        || (status = ibs_public_write(public_key, &pub_file, &error)) != IBS_OK
        || (status = ibs_extract(authority, id, strlen(id), &key, &error)) != IBS_OK
        || (status = ibs_sign(key, ns, strlen(ns), message, message_size, &sig_file, &error))
               != IBS_OK
        || (status = ibs_verify(public_key, id, strlen(id), ns, strlen(ns), message,
                                message_size, sig_file.data, sig_file.size, &error))
               != IBS_OK) {
        fprintf(stderr, "%s: %s: %s\n", argv[1], ibs_status_text(status), error.reason);
    } else if (!write_file("authority.pub", &pub_file) || !write_file(sig_name, &sig_file)) {
        fprintf(stderr, "%s: cannot write authority.pub and its signature\n", argv[1]);
        status = IBS_FAILURE;
    } else {
        printf("%s: Good signature from %s\n", argv[1], id);
    }

    free(message);
    ibs_buffer_free(&sig_file);
    ibs_buffer_free(&pub_file);
    ibs_user_key_free(key);
    ibs_public_free(public_key);
    ibs_authority_free(authority);
    return status == IBS_OK ? 0 : status == IBS_BAD_SIGNATURE ? 1 : 2;
}
