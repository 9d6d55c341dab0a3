#ifndef IBS_COMMAND_MANY_H
#define IBS_COMMAND_MANY_H

// What sign and verify share for many files: the INPUTs that -r makes of folders, the work
// spread over -j threads in chunks and reported in the inputs' order, and what is printed
// of each file (its line or its JSON object, the progress line and the summary).

#include "programs/files/error.h"
#include "programs/files/folder.h"
#include "programs/ibs/option_handles.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// How an INPUT ended. missing is an error too (--json says "error"): a file with no .sig,
// a .sig with no file, an INPUT that is not there, which verify's summary counts apart from
// what cannot be read. link_skipped is sign --skip-links's, "skipped" in --json.
enum class Result { good, bad, error, signed_file, skipped, missing, link_skipped };

// One file to sign or verify, as the walk found it, then as its work left it.
struct Item {
    std::string name;
    // What a walk found, to open it (and its .sig) again relative to its folder; none for an
    // INPUT named on the command line, which is opened by its name.
    std::shared_ptr<const WalkEntry> walked;
    Result result = Result::error;
    bool to_do = true;  // false for what the walk itself decided (a link, say)
    // sign -r's: the walk found its .sig, which is read to tell this key's (already signed)
    // from any other (an error).
    bool has_signature = false;
    // An error's or a bad signature's: the file that it is about (its .sig, say) and why.
    Failure failure;
};

// What the command was given for many files.
struct ManyOptions {
    bool recursive = false;
    bool quiet = false;
    bool json = false;
    std::size_t jobs = 1;
    std::size_t inputs_given = 0;  // the INPUT words
    bool skip_links = false;       // sign's --skip-links: walked links passed over, and counted
};

// The rows of -r, -j, -q and --json, which sign and verify splice into theirs; -r's help is
// the command's.
std::vector<OptionRow> many_rows(const char *recursive_help);

// -r, -j, -q and --json; the usage failure when they do not go together.
Failure read_many_options(const Options &options, ManyOptions &many);

// The INPUTs as files to sign (for_verify false) or verify: a folder INPUT, with -r, is
// every file beneath it in byte order of the paths, links not followed (each an error), .sig
// files left out; for sign a temporary .NAME.XXXXXX is left out and a file with its .sig is
// skipped (unless force); for verify a temporary, a file with no .sig, a .sig with no file
// that is verified and a folder with nothing to verify are errors. Without -r a folder is an
// error. An INPUT X.sig whose X is an INPUT too, and not left out itself, is left out. With
// skip_links (sign's), a link that a walk meets is passed over, not an error.
std::vector<Item> gather_inputs(const std::vector<std::string> &inputs, bool recursive,
                                bool for_verify, bool force, bool skip_links);

// Runs work over every chunk of items (each [begin, end) of at most chunk items, smaller
// towards the end so that the threads finish together) on jobs threads, and report over
// each chunk in its turn in the caller's thread, with at most a few chunks per thread done
// ahead of the report: memory stays bounded whatever the number of files. tick, where there
// is one, is called in the caller's thread now and then while it waits: the work is then
// done on a thread of its own even for one chunk or one job, so that a long chunk (one large
// file) is ticked through. work must not throw.
struct ChunkWork {
    std::function<void(std::size_t begin, std::size_t end)> work;
    std::function<void(std::size_t begin, std::size_t end)> report;
    std::function<void()> tick;
};
void run_chunks(std::size_t count, std::size_t chunk, std::size_t jobs, const ChunkWork &chunks);

// Prints what the command tells of each file, in turn: its line (or JSON object), the
// progress line while the call runs, and the summary.
struct Printer {
    ManyOptions many;
    bool for_verify = false;
    std::string identity;  // verify's, as printed
    std::size_t total = 0;
    std::size_t done = 0;
    std::atomic<std::uint64_t> bytes{0};  // hashed so far, by any thread
    std::size_t counts[7] = {};           // by Result
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point shown{};
    std::size_t progress_width = 0;  // the progress line on the terminal, 0 for none
    bool show_progress = false;
};

// Sets the printer up for a call, its clock started now (after any passphrase prompt).
void start_printer(Printer &printer, const ManyOptions &many, bool for_verify, std::size_t total);

// Reports one finished item: its line, error or JSON object, and counts it. Returns how the
// item ended, Exit::failed too when standard output cannot be written (which is said).
Exit print_item(Printer &printer, const Item &item);

// Clears the progress line, if it is shown, before another line is printed.
void clear_progress(Printer &printer);

// Rewrites the progress line if it is due.
void tick_progress(Printer &printer);

// Clears the progress line and prints the summary where there is one.
void finish_printing(Printer &printer);

// A JSON string value of text: its \ and " escaped (the text as printed has no control
// characters left).
std::string json_string(const std::string &text);

#endif
