#include "programs/ibs-enrol/enrol.h"

#include "core/bytes.h"
#include "core/text.h"
#include "programs/files/input.h"
#include "programs/files/output.h"
#include "programs/files/passphrase.h"
#include "programs/files/secrecy.h"
#include "programs/files/terminal.h"
#include "programs/ibs-enrol/https.h"
#include "programs/ibs/commands.h"
#include "programs/ibs/common.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The request holds the token, and the answer the user key in the clear: heap.cpp clears
// every block that the program frees, these and the parser's copies of them.
using Json = nlohmann::json;

// The server as the request's URLs begin and as its lines name it.
struct Server {
    std::string base;  // without a trailing /
    std::string shown;
    std::string ca_file;
};

Failure server_failure(const Server &server, const std::string &why)
{
    return failure_of(Exit::failed, server.shown, why);
}

// A JSON object's member that is a string, or nullptr.
const std::string *string_member(const Json &object, const char *name)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? &found->get_ref<const std::string &>()
                                                       : nullptr;
}

Json parsed(const Answer &answer)
{
    return Json::parse(answer.body.begin(), answer.body.end(), nullptr, false);
}

// Why the server did not give what was asked: its {"error": REASON}, or its status.
std::string refusal(const Answer &answer)
{
    const Json body = parsed(answer);
    if (const std::string *reason = string_member(body, "error"))
        return escape_text(*reason);
    std::string status = "it answered HTTP " + std::to_string(answer.status);
    if (answer.status >= 300 && answer.status < 400)
        status += ", a redirect, which enrol does not follow";
    return status;
}

// Asks the server; the failure names it when no answer came or the answer is not wanted's.
Failure ask(const Server &server, Request request, const char *path, Answer &answer,
            long wanted = 200)
{
    request.url = server.base + path;
    request.ca_file = server.ca_file;
    ibs_error error{};
    if (https_request(request, answer, error) != IBS_OK)
        return server_failure(server, error.reason);
    if (answer.status != wanted)
        return server_failure(server, refusal(answer));
    return {};
}

std::string hex_of(const Fingerprint &fingerprint)
{
    return to_hex(fingerprint.data(), fingerprint.size());
}

// GET /v1/authority: the server's authority must be the pinned one, or nothing is asked of it.
Failure check_authority(const Server &server, const std::string &pin)
{
    Answer answer;
    if (Failure failure = ask(server, {}, "/v1/authority", answer))
        return failure;
    const Json body = parsed(answer);
    const std::string *pem = string_member(body, "public_key");
    if (pem == nullptr)
        return server_failure(server, "its answer to GET /v1/authority holds no public_key");
    ibs_public *read = nullptr;
    ibs_error error{};
    const ibs_status status = ibs_public_read(reinterpret_cast<const std::uint8_t *>(pem->data()),
                                              pem->size(), &read, &error);
    const PublicPtr authority(read);
    if (status != IBS_OK)
        return server_failure(server, std::string("its authority's key: ") + error.reason);
    Fingerprint fingerprint{};
    ibs_public_fingerprint(authority.get(), fingerprint.data());
    if (hex_of(fingerprint) != pin)
        return server_failure(server, "its authority is " + hex_of(fingerprint)
                                          + ", not the pinned " + pin + ": no key was asked for");
    return {};
}

// POST /v1/codes: a code mailed to id's address, which the answer names in sent_to.
Failure send_code(const Server &server, const std::string &id, std::string &sent_to)
{
    const std::string body = Json{{"identity", id}}.dump();
    Answer answer;
    if (Failure failure = ask(server, {"", "", body.data(), body.size()}, "/v1/codes", answer, 202))
        return failure;
    const Json given = parsed(answer);
    const std::string *address = string_member(given, "sent_to");
    if (address == nullptr)
        return server_failure(server, "its answer to POST /v1/codes holds no sent_to");
    sent_to = *address;
    return {};
}

// POST /v1/keys with the token or the code (proof, by its field's name): the user key of id,
// read and checked (g^e = I by the reader; its authority the pinned one, its identity id),
// or the failure.
Failure fetch_key(const Server &server, const std::string &id, const char *field,
                  const Bytes &proof, const std::string &pin, UserKeyPtr &key)
{
    Json question = Json::object();
    question["identity"] = id;
    question[field] = std::string(proof.begin(), proof.end());
    const std::string body = question.dump();  // both are UTF-8, checked before
    Answer answer;
    if (Failure failure = ask(server, {"", "", body.data(), body.size()}, "/v1/keys", answer))
        return failure;
    const Json given = parsed(answer);
    const std::string *pem = string_member(given, "user_key");
    if (pem == nullptr)
        return server_failure(server, "its answer to POST /v1/keys holds no user_key");
    ibs_user_key *read = nullptr;
    ibs_error error{};
    const ibs_status status = ibs_user_key_read(reinterpret_cast<const std::uint8_t *>(pem->data()),
                                                pem->size(), nullptr, 0, &read, &error);
    key.reset(read);
    if (status != IBS_OK)
        return server_failure(server, std::string("the user key it gave: ") + error.reason);
    Fingerprint authority{};
    ibs_user_key_authority(key.get(), authority.data());
    if (hex_of(authority) != pin)
        return server_failure(server, "the user key it gave is of the authority "
                                          + hex_of(authority) + ", not the pinned " + pin);
    std::size_t size = 0;
    const char *identity = ibs_user_key_identity(key.get(), &size);
    if (std::string(identity, size) != id)
        return server_failure(server, "the user key it gave is of the identity "
                                          + escape_text(std::string(identity, size)) + ", not "
                                          + escape_text(id));
    return {};
}

// --server's URL: https:// alone, its scheme in either case, without a trailing /.
bool read_server(const std::string &given, std::string &base)
{
    const std::string scheme = "https://";
    if (given.size() <= scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = given[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i])
            return false;
    }
    base = given;
    while (base.size() > scheme.size() && base.back() == '/')
        base.pop_back();
    return true;
}

// The pinned authority's fingerprint, in lowercase hex: --fingerprint's, or that of the key
// in --authority's file.
Failure read_pin(const Options &options, std::string &pin)
{
    if (options.has(option::fingerprint)) {
        if (!read_fingerprint(options.value(option::fingerprint), pin))
            return usage_failure(enrol_line, "--fingerprint takes 64 hexadecimal digits");
        return {};
    }
    PublicPtr authority;
    if (Failure failure = read_public_file(options.value(option::authority), authority))
        return failure;
    Fingerprint fingerprint{};
    ibs_public_fingerprint(authority.get(), fingerprint.data());
    pin = hex_of(fingerprint);
    return {};
}

// The token, read as a passphrase file is: its first line.
Failure read_token(const std::string &file, Bytes &token)
{
    ibs_error error{};
    const ibs_status status = read_passphrase_file(file, PassphraseUse::open_file, token, error);
    if (status == IBS_INVALID_ARGUMENT)
        return file_failure(file,
                            "holds no token: give the one that the administrator handed over");
    if (status != IBS_OK)
        return file_failure(file, error);
    if (!valid_utf8(std::string_view(reinterpret_cast<const char *>(token.data()), token.size())))
        return file_failure(file, "holds no token: its first line is not UTF-8 text");
    return {};
}

// The mailed code: --code-file's first line, read as a passphrase file is once the code was
// sent, or typed on the terminal.
Failure read_code(const Options &options, const std::string &sent_to, Bytes &code)
{
    ibs_error error{};
    if (options.has(option::code_file)) {
        const std::string &file = options.value(option::code_file);
        const ibs_status status = read_passphrase_file(file, PassphraseUse::open_file, code, error);
        if (status == IBS_INVALID_ARGUMENT)
            return file_failure(file, "holds no code: give the one that was mailed");
        if (status != IBS_OK)
            return file_failure(file, error);
        return {};
    }
    if (!have_terminal())
        return usage_failure(enrol_line,
                             "there is no terminal to ask for the mailed code: give --code-file");
    if (ask_passphrase("Code sent to " + escape_text(sent_to) + ": ", PassphraseUse::open_file,
                       code, error)
        != IBS_OK)
        return failure_of(Exit::failed, "", error.reason);
    return {};
}

// The key asked for with the token that was read, or with --email with the code that the
// server mails once asked.
Failure ask_for_key(const Options &options, const Server &server, const std::string &id,
                    Bytes &proof, const std::string &pin, UserKeyPtr &key)
{
    const bool by_email = options.has(option::email);
    if (by_email) {
        std::string sent_to;
        if (Failure failure = send_code(server, id, sent_to))
            return failure;
        if (Failure failure = read_code(options, sent_to, proof))
            return failure;
    }
    return fetch_key(server, id, by_email ? "code" : "token", proof, pin, key);
}

Failure run_enrol_options(const Options &options)
{
    // Before the token is read or the key comes.
    ibs_error undumped{};
    if (keep_out_of_core_dumps(undumped) != IBS_OK)
        return failure_of(Exit::failed, "", undumped.reason);
    Server server;
    server.shown = escape_text(options.value(option::server));
    if (!read_server(options.value(option::server), server.base))
        return usage_failure(enrol_line, "--server takes an https:// URL");
    server.ca_file = options.value(option::ca_file);
    const std::string out = options.value(option::out);
    if (out == "-")
        return usage_failure(enrol_line,
                             "writes the user key to a file: --out takes a FILE, not -");
    std::string why;
    if (options.has(option::code_file) && !options.has(option::email))
        return usage_failure(enrol_line, "--code-file goes with --email");
    if (!one_standard_input(
            options,
            {option::authority, option::token_file, option::code_file, option::new_passphrase_file},
            why))
        return usage_failure(enrol_line, why);
    std::string pin;
    if (options.has(option::fingerprint))
        if (Failure failure = read_pin(options, pin))
            return failure;
    if (Failure failure =
            check_names(options, {option::authority, option::token_file, option::code_file,
                                  option::out, option::ca_file, option::new_passphrase_file}))
        return failure;
    std::string id;
    if (Failure failure = read_identity(options, id))
        return failure;
    // Checked again, without a race, as it is put in place: refused here before the token
    // is spent.
    if (file_exists(out))
        return file_failure(out, "already exists: enrol writes a new file, never over one");
    if (pin.empty())
        if (Failure failure = read_pin(options, pin))
            return failure;
    Bytes proof;
    if (options.has(option::token_file))
        if (Failure failure = read_token(options.value(option::token_file), proof))
            return failure;
    NewPassphrase plan;
    if (Failure failure = plan_new_passphrase(options, out, plan))
        return failure;

    if (Failure failure = check_authority(server, pin))
        return failure;
    // Asked before the token is spent: a passphrase typed wrong then loses no key.
    const Bytes *new_pass = nullptr;
    if (Failure failure = new_passphrase(plan, out, new_pass))
        return failure;
    UserKeyPtr key;
    if (Failure failure = ask_for_key(options, server, id, proof, pin, key))
        return failure;
    Bytes text;
    ibs_error error{};
    if (written(text,
                [&](ibs_buffer *file) {
                    return ibs_user_key_write(key.get(), bytes_of(new_pass), size_of(new_pass),
                                              file, &error);
                })
            != IBS_OK
        || put_file(out, text, Secrecy::secret_file, false, error) != IBS_OK)
        return file_failure(out, error);
    return {};
}

Failure run_words(const std::vector<std::string> &words)
{
    Options options;
    std::string why;
    if (!parse_options(enrol_line, words, options, why))
        return usage_failure(enrol_line, why);
    if (options.help)
        return print_text(help_text(enrol_line));
    if (options.version)
        return print_text(version_text);
    return run_enrol_options(options);
}

}  // namespace

int run_enrol_client(int argc, char **argv)
{
    return run_program(ibs_program, run_words, argc, argv);
}
