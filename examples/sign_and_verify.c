/* Signs a file with libibs and verifies the signature, as the installed library's users do:
   a new authority, the user key of alice@example.org 2027, and the signature of FILE under
   the namespace "file". It writes FILE.sig and the authority's public key authority.pub in
   the current folder, the files that `ibs verify --authority authority.pub --id
   'alice@example.org 2027' FILE` reads.

   Usage: sign_and_verify FILE
   Exit status: 0 when the signature verifies, 1 otherwise. */

#include <ibs.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char identity[] = "alice@example.org 2027";
static const char ns[] = "file";

/* The whole of the file path in *bytes (which the caller frees), its size in *size. */
static int read_file(const char *path, uint8_t **bytes, size_t *size)
{
    FILE *file = fopen(path, "rb");
    uint8_t *data = NULL;
    size_t used = 0, capacity = 0;
    int ok = 1;
    if (file == NULL)
        return 0;
    /* A short read is the end of the file, or an error that ferror tells. */
    while (used == capacity) {
        size_t larger = capacity == 0 ? 4096 : 2 * capacity;
        uint8_t *moved = realloc(data, larger);
        if (moved == NULL) {
            ok = 0;
            break;
        }
        data = moved;
        capacity = larger;
        used += fread(data + used, 1, capacity - used, file);
    }
    if (ferror(file))
        ok = 0;
    fclose(file);
    if (!ok) {
        free(data);
        return 0;
    }
    *bytes = data;
    *size = used;
    return 1;
}

static int write_file(const char *path, const ibs_buffer *buffer)
{
    FILE *file = fopen(path, "wb");
    int written;
    if (file == NULL)
        return 0;
    written = fwrite(buffer->data, 1, buffer->size, file) == buffer->size;
    /* A full disk may show only when the file is closed. */
    return (fclose(file) == 0) && written;
}

int main(int argc, char **argv)
{
    ibs_authority *authority = NULL;
    ibs_public *public_key = NULL;
    ibs_user_key *key = NULL;
    ibs_buffer public_file = {NULL, 0}, signature = {NULL, 0};
    uint8_t *message = NULL;
    size_t message_size = 0;
    char *signature_path = NULL;
    ibs_error error;
    ibs_status status;
    int exit_status = 1;

    if (argc != 2) {
        fprintf(stderr, "usage: sign_and_verify FILE\n");
        return 2;
    }
    if (!read_file(argv[1], &message, &message_size)) {
        fprintf(stderr, "sign_and_verify: cannot read %s\n", argv[1]);
        return 1;
    }
    signature_path = malloc(strlen(argv[1]) + sizeof ".sig");
    if (signature_path == NULL) {
        fprintf(stderr, "sign_and_verify: out of memory\n");
        goto done;
    }
    strcpy(signature_path, argv[1]);
    strcat(signature_path, ".sig");

    /* The authority's part: its key, its public key, and the user key it hands out. */
    status = ibs_setup(&authority, &error);
    if (status == IBS_OK)
        status = ibs_authority_public(authority, &public_key, &error);
    if (status == IBS_OK)
        status = ibs_public_write(public_key, &public_file, &error);
    if (status == IBS_OK)
        status = ibs_extract(authority, identity, strlen(identity), &key, &error);
    /* The signer's part. */
    if (status == IBS_OK)
        status = ibs_sign(key, ns, strlen(ns), message, message_size, &signature, &error);
    if (status != IBS_OK) {
        fprintf(stderr, "sign_and_verify: %s\n", error.reason);
        goto done;
    }
    if (!write_file("authority.pub", &public_file) || !write_file(signature_path, &signature)) {
        fprintf(stderr, "sign_and_verify: cannot write authority.pub or %s\n", signature_path);
        goto done;
    }

    /* The verifier's part: the public key, the signer's name, the file and its signature. */
    status = ibs_verify(public_key, identity, strlen(identity), ns, strlen(ns), message,
                        message_size, signature.data, signature.size, &error);
    if (status == IBS_OK) {
        printf("%s: Good signature from %s\n", argv[1], identity);
        exit_status = 0;
    } else {
        fprintf(stderr, "sign_and_verify: %s: %s: %s\n", signature_path, ibs_status_text(status),
                error.reason);
    }

done:
    ibs_buffer_free(&signature);
    ibs_buffer_free(&public_file);
    ibs_user_key_free(key);
    ibs_public_free(public_key);
    ibs_authority_free(authority);
    free(signature_path);
    free(message);
    return exit_status;
}
