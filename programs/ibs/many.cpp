#include "programs/ibs/many.h"

#include "programs/files/console.h"
#include "programs/files/cores.h"
#include "programs/files/folder.h"
#include "programs/files/output_steps.h"
#include "programs/files/threads.h"
#include "programs/ibs/common.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Caps both --jobs and the default taken from the cores. The usage error in read_many_options
// spells the number out, so the two must change together.
constexpr std::size_t most_jobs = 1024;
// The items done ahead of the report, whatever -j is.
constexpr std::size_t most_items_ahead = 16384;
constexpr auto progress_after = std::chrono::seconds(1);
constexpr auto progress_every = std::chrono::milliseconds(200);
// The longest that run_chunks' calling thread waits before it ticks again. It is shorter than
// progress_every, so that redraws are not held up by the wait.
constexpr auto wait_step = std::chrono::milliseconds(100);

bool ends_with(const std::string &text, const std::string &end)
{
    // The size is tested first because the subtraction would wrap round for a text shorter than
    // end.
    return text.size() >= end.size()
           && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool is_signature_name(const std::string &name)
{
    return ends_with(name, ".sig") && name.size() > 4 && name[name.size() - 5] != '/';
}

// The entry at relative, or nullptr.
const WalkEntry *find_path(const std::vector<WalkEntry> &found, const std::string &relative)
{
    const auto at =
        std::lower_bound(found.begin(), found.end(), relative,
                         [](const WalkEntry &a, const std::string &b) { return a.relative < b; });
    return at != found.end() && at->relative == relative ? &*at : nullptr;
}

bool has_path(const std::vector<WalkEntry> &found, const std::string &relative)
{
    return find_path(found, relative) != nullptr;
}

// Whether -r signs or verifies the entry itself (or, when it cannot be looked at, reports
// it): a regular file, neither a .sig nor a temporary file.
bool walked_file(const WalkEntry &entry)
{
    return entry.kind == EntryKind::file && !is_signature_name(entry.relative)
           && !is_temporary_name(walked_name(entry));
}

// Its reason as --json gives it: a skip is always for that.
constexpr const char *already_signed = "already signed";
constexpr const char *link_passed_over = "a symbolic link, passed over (--skip-links)";

Item decided(const std::string &name, Result result, const std::string &why = "")
{
    Item item;
    item.name = name;
    item.result = result;
    item.to_do = false;
    if (result == Result::error || result == Result::missing)
        item.failure = file_failure(name, why);
    return item;
}

// Why verify reports a .sig that the walk found, or nullptr when its file is verified.
const char *lone_signature(const std::vector<WalkEntry> &found, const WalkEntry &entry)
{
    const WalkEntry *file = find_path(found, entry.relative.substr(0, entry.relative.size() - 4));
    if (file == nullptr)
        return "is a signature whose file is missing";
    if (file->kind == EntryKind::folder)
        return "is a signature whose file is a folder";
    // X.sig of a file that is itself left out (a.sig.sig, planted beside a.sig) would pass
    // unseen: nothing in a verified folder goes unreported.
    return walked_file(*file) ? nullptr : "is a signature of a file that is not verified";
}

// What a walk does with what it found beneath a folder INPUT.
struct WalkRules {
    bool for_verify;
    bool force;
    bool skip_links;
};

// A walked file to sign or verify.
Item walked_item(const WalkEntry &entry, bool has_signature = false)
{
    Item item;
    item.name = entry.path;
    item.walked = std::make_shared<const WalkEntry>(entry);
    item.has_signature = has_signature;
    return item;
}

// The item that a walk makes of entry, unless it passes the entry over (false).
bool item_of(const std::vector<WalkEntry> &found, const WalkEntry &entry, const WalkRules &rules,
             Item &item)
{
    const bool verify = rules.for_verify;
    // X.sig that is not a regular file, beside an X that verify reads it for: X's line says
    // so, and the one name is not reported twice.
    if (verify && entry.kind != EntryKind::file && entry.kind != EntryKind::folder
        && is_signature_name(entry.relative) && lone_signature(found, entry) == nullptr)
        return false;
    if (!entry.unreadable.empty()) {
        item = decided(entry.path, Result::error, entry.unreadable);
        return true;
    }
    switch (entry.kind) {
    case EntryKind::folder:
        return false;
    case EntryKind::link:
        item = rules.skip_links
                   ? decided(entry.path, Result::link_skipped)
                   : decided(entry.path, Result::error, "is a symbolic link: not followed");
        return true;
    case EntryKind::other:
        item = decided(entry.path, Result::error, "is not a regular file");
        return true;
    case EntryKind::file:
        break;
    }
    if (is_temporary_name(walked_name(entry))) {
        item = decided(entry.path, Result::error,
                       "is the temporary file of an unfinished write: remove it");
        return verify;
    }
    if (is_signature_name(entry.relative)) {
        const char *why = verify ? lone_signature(found, entry) : nullptr;
        if (why != nullptr)
            item = decided(entry.path, Result::missing, why);
        return why != nullptr;
    }
    const bool signed_before = has_path(found, entry.relative + ".sig");
    if (verify && !signed_before)
        item = decided(entry.path, Result::missing, "has no signature file (.sig)");
    else
        item = walked_item(entry, !verify && !rules.force && signed_before);
    return true;
}

// The items of one folder INPUT walked.
void add_walked(const std::string &root, const WalkRules &rules, std::vector<Item> &items)
{
    std::vector<WalkEntry> found;
    ibs_error error{};
    if (walk_folder(root, found, error) != IBS_OK) {
        items.push_back(decided(root, Result::error, error.reason));
        return;
    }
    const std::size_t before = items.size();
    for (const WalkEntry &entry : found) {
        Item item;
        if (item_of(found, entry, rules, item))
            items.push_back(std::move(item));
    }
    // Nothing verified is no good signature.
    if (rules.for_verify && items.size() == before)
        items.push_back(decided(root, Result::missing, "holds no file to verify"));
}

std::string number(double value, int decimals)
{
    char text[64];
    (void)std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string amount(double bytes)
{
    // Amounts below 1 MiB are all given in KiB: 512 bytes read "0.5 KiB", and 1572864 bytes read
    // "1.5 MiB".
    constexpr double kib = 1024;
    if (bytes < kib * kib)
        return number(bytes / kib, 1) + " KiB";
    if (bytes < kib * kib * kib)
        return number(bytes / kib / kib, 1) + " MiB";
    return number(bytes / kib / kib / kib, 2) + " GiB";
}

// Whole seconds, rounded, as "12 s" or "3 min 5 s".
std::string duration(std::chrono::milliseconds time)
{
    // Adding 500 before the division rounds to the nearest second: 59499 ms gives "59 s", 59500 ms
    // gives "1 min 0 s".
    const long long whole = (static_cast<long long>(time.count()) + 500) / 1000;
    if (whole < 60)
        return std::to_string(whole) + " s";
    return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
}

std::size_t counted(const Printer &printer, Result result)
{
    return printer.counts[static_cast<std::size_t>(result)];
}

}  // namespace

std::vector<OptionRow> many_rows(const char *recursive_help)
{
    return {
        {option::recursive, "--recursive", 'r', recursive_help},
        {option::jobs, "--jobs", 'j', "N", "N threads (default: the cores to run on)"},
        {option::quiet, "--quiet", 'q', "print errors alone"},
        {option::json, "--json", 0, "print one JSON object a line for each INPUT"},
    };
}

Failure read_many_options(const Options &options, ManyOptions &many)
{
    const CommandLine &line = *options.line;
    many.recursive = options.has(option::recursive);
    many.quiet = options.has(option::quiet);
    many.json = options.has(option::json);
    many.inputs_given = options.inputs.size();
    many.jobs = std::min(available_cores(), most_jobs);
    if (options.has(option::jobs)) {
        const std::string text = options.value(option::jobs);
        std::size_t jobs = 0;
        bool digits = !text.empty() && text.size() <= 4;
        for (const char c : text) {
            digits = digits && c >= '0' && c <= '9';
            jobs = jobs * 10 + static_cast<std::size_t>(c - '0');
        }
        if (!digits || jobs < 1 || jobs > most_jobs)
            return usage_failure(line, "--jobs takes a number from 1 to 1024");
        many.jobs = jobs;
    }
    // sign's single output, or verify's single signature.
    const Valued single = declares(line, option::out) ? option::out : option::signature;
    if (many.recursive && options.has(single))
        return usage_failure(line, options.name(single) + " is for a single INPUT, not for -r");
    // Both would write to standard output.
    if (many.json && single.id == option::out.id && options.has(single)
        && options.value(single) == "-")
        return usage_failure(line, "--json and --out - both write to standard output");
    return {};
}

std::vector<Item> gather_inputs(const std::vector<std::string> &inputs, bool recursive,
                                bool for_verify, bool force, bool skip_links)
{
    std::vector<std::string> given = inputs;
    std::sort(given.begin(), given.end());
    // A glob over a signed folder gives X and X.sig: X.sig is X's signature, no INPUT. But
    // only when X is signed or verified itself: of a, a.sig and a.sig.sig, a.sig.sig is an
    // INPUT, since a.sig is left out.
    const auto left_out = [&given](std::string name) {
        std::size_t depth = 0;
        while (is_signature_name(name)
               && std::binary_search(given.begin(), given.end(), name.substr(0, name.size() - 4))) {
            name.resize(name.size() - 4);
            ++depth;
        }
        // name.sig, name.sig.sig, ...: every other one is left out, from the first.
        return depth % 2 == 1;
    };
    std::vector<Item> items;
    for (const std::string &input : inputs) {
        if (left_out(input))
            continue;
        EntryKind kind = EntryKind::file;
        ibs_error error{};
        if (input != "-" && entry_kind(input, true, kind, error) == IBS_OK
            && kind == EntryKind::folder) {
            if (recursive)
                add_walked(input, {for_verify, force, skip_links}, items);
            else
                items.push_back(decided(input, Result::error,
                                        for_verify
                                            ? "is a folder (-r verifies every file beneath it)"
                                            : "is a folder (-r signs every file beneath it)"));
            continue;
        }
        Item item;
        item.name = input;
        items.push_back(item);
    }
    return items;
}

void run_chunks(std::size_t count, std::size_t chunk, std::size_t jobs, const ChunkWork &chunks)
{
    if (count == 0)
        return;
    jobs = std::max<std::size_t>(jobs, 1);
    chunk = std::max<std::size_t>(1, std::min(chunk, most_items_ahead / (2 * jobs)));
    // Each chunk a share of what is left, at most chunk: the last ones small, so that no
    // thread is left with much when the others are done.
    std::vector<std::size_t> bounds{0};
    while (bounds.back() < count) {
        const std::size_t left = count - bounds.back();
        bounds.push_back(bounds.back()
                         + std::min(chunk, std::max<std::size_t>(1, left / (2 * jobs))));
    }
    const std::size_t total = bounds.size() - 1;
    const std::size_t ahead = 2 * jobs;

    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0;
    std::size_t reported = 0;
    std::vector<char> finished(total, 0);
    const auto work_one = [&](std::unique_lock<std::mutex> &held) {
        const std::size_t c = next++;
        held.unlock();
        chunks.work(bounds[c], bounds[c + 1]);
        held.lock();
        finished[c] = 1;
        changed.notify_all();
    };
    ThreadGroup group;
    group.body = [&] {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            changed.wait(held, [&] { return next == total || next < reported + ahead; });
            if (next == total)
                return;
            work_one(held);
        }
    };
    // One chunk (a call of one file, say) or one job is done here, with no thread to start,
    // unless this thread is to tick while it is done.
    const bool ticks = static_cast<bool>(chunks.tick);
    const std::size_t started =
        ticks || (jobs > 1 && total > 1) ? start_threads(group, std::min(jobs, total)) : 0;

    std::unique_lock<std::mutex> held(lock);
    try {
        while (reported < total) {
            if (finished[reported] != 0) {
                const std::size_t c = reported;
                held.unlock();
                chunks.report(bounds[c], bounds[c + 1]);
                held.lock();
                ++reported;
                changed.notify_all();
            } else if (started == 0) {
                // No thread but this one: it does the work itself, in order.
                work_one(held);
            } else {
                changed.wait_for(held, wait_step);
                if (ticks) {
                    held.unlock();
                    chunks.tick();
                    held.lock();
                }
            }
        }
    } catch (...) {
        // The threads take no more chunks, and finish theirs before what they share goes.
        next = total;
        changed.notify_all();
        if (held.owns_lock())
            held.unlock();
        join_threads(group);
        throw;
    }
    held.unlock();
    join_threads(group);
}

void start_printer(Printer &printer, const ManyOptions &many, bool for_verify, std::size_t total)
{
    printer.many = many;
    printer.for_verify = for_verify;
    printer.total = total;
    printer.start = std::chrono::steady_clock::now();
    // Progress is written to standard error, so that is the stream that has to be a terminal.
    printer.show_progress = !many.quiet && !many.json && error_is_terminal();
}

std::string json_string(const std::string &text)
{
    std::string value = "\"";
    for (const char c : text) {
        // Quotes and backslashes get a backslash before them: a"b becomes "a\"b" with its outer
        // quotes.
        if (c == '\\' || c == '"')
            value += '\\';
        value += c;
    }
    return value + "\"";
}

Exit print_item(Printer &printer, const Item &item)
{
    clear_progress(printer);
    ++printer.done;
    ++printer.counts[static_cast<std::size_t>(item.result)];
    const std::string name = shown_name(item.name);
    const Failure &failure = item.failure;
    const bool is_error = item.result == Result::error || item.result == Result::missing;
    // Its error line, or its bad signature's; none for the others.
    Failure told;
    if (is_error) {
        told = failure;
        told.status = Exit::failed;
    } else if (item.result == Result::bad) {
        told = failure_of(Exit::bad, failure.about, "bad signature: " + failure.why);
    }
    print_failure(ibs_program, told);
    Failure unwritten;
    if (printer.many.json) {
        static const char *const results[] = {"good",    "bad",   "error",  "signed",
                                              "skipped", "error", "skipped"};
        std::string line = R"({"file": )" + json_string(name) + R"(, "result": ")"
                           + results[static_cast<std::size_t>(item.result)] + "\"";
        if (item.result == Result::good || item.result == Result::bad)
            line += ", \"identity\": " + json_string(printer.identity);
        if (item.result == Result::skipped) {
            line += ", \"reason\": " + json_string(already_signed);
        } else if (item.result == Result::link_skipped) {
            line += ", \"reason\": " + json_string(link_passed_over);
        } else if (is_error || item.result == Result::bad) {
            // An error names the file that it is about where that is not the INPUT (its
            // .sig, say); a bad signature is always its .sig's.
            const bool other_file = is_error && failure.about != name;
            const std::string why = other_file ? failure.about + ": " + failure.why : failure.why;
            line += ", \"reason\": " + json_string(why);
        }
        unwritten = write_out(line + "}\n");
    } else if (item.result == Result::good && !printer.many.quiet) {
        unwritten = write_out(name + ": Good signature from " + printer.identity + "\n");
    }
    print_failure(ibs_program, unwritten);
    return std::max(told.status, unwritten.status);
}

void clear_progress(Printer &printer)
{
    // A width of 0 means that no progress line stands on the terminal. Otherwise it is overwritten
    // with spaces, and the last carriage return puts the next message at the line's start.
    if (printer.progress_width == 0)
        return;
    print_error("\r" + std::string(printer.progress_width, ' ') + "\r");
    printer.progress_width = 0;
}

void tick_progress(Printer &printer)
{
    if (!printer.show_progress)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Short runs show no progress at all. This also means that elapsed is at least one second
    // below, so the rate never divides by zero.
    if (now - printer.start < progress_after || now - printer.shown < progress_every)
        return;
    printer.shown = now;
    const double elapsed = std::chrono::duration<double>(now - printer.start).count();
    const auto bytes = static_cast<double>(printer.bytes.load());
    std::string line = "ibs: " + std::to_string(printer.done) + " of "
                       + std::to_string(printer.total) + " files, " + amount(bytes) + ", "
                       + amount(bytes / elapsed) + "/s";
    if (printer.done > 0) {
        // Each file left takes as long as one done took, on average.
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - printer.start);
        const auto left = static_cast<long long>(printer.total - printer.done);
        // Multiplied before dividing, to keep the precision: 50 files done in 10 s with 100 left
        // give 10000 * 100 / 50 = 20000 ms, or "20 s left".
        line += ", " + duration(spent * left / static_cast<long long>(printer.done)) + " left";
    }
    // Taken before the padding. If the last line was 60 wide and this one is 55, five spaces cover
    // the old tail, and the width kept stays 60 for clear_progress to wipe.
    const std::size_t width = line.size();
    if (line.size() < printer.progress_width)
        line += std::string(printer.progress_width - line.size(), ' ');
    print_error("\r" + line);
    printer.progress_width = std::max(width, printer.progress_width);
}

void finish_printing(Printer &printer)
{
    clear_progress(printer);
    if (printer.many.quiet || printer.many.json
        || (printer.many.inputs_given <= 1 && !printer.many.recursive))
        return;
    if (printer.for_verify)
        print_error("ibs: " + std::to_string(counted(printer, Result::good)) + " good, "
                    + std::to_string(counted(printer, Result::bad)) + " bad, "
                    + std::to_string(counted(printer, Result::missing)) + " missing, "
                    + std::to_string(counted(printer, Result::error)) + " unreadable\n");
    else
        print_error(
            "ibs: " + std::to_string(counted(printer, Result::signed_file)) + " signed, "
            + std::to_string(counted(printer, Result::skipped)) + " already signed, "
            + std::to_string(counted(printer, Result::error) + counted(printer, Result::missing))
            + " failed"
            + (printer.many.skip_links
                   ? ", " + std::to_string(counted(printer, Result::link_skipped))
                         + " links skipped"
                   : "")
            + "\n");
}
