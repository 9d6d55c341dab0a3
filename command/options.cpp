/*
 * Sorts a command's words into options, flags and inputs in one pass from left to right.
 * parse_options hands each option to take_option, and the two share the index k, so a value taken
 * from the next word is not read again as an input. The first error ends the pass and leaves in
 * the caller's Options what was read before it.
 */
#include "command/options.h"

#include <algorithm>

namespace {

bool listed(const std::vector<std::string> &names, const std::string &name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Takes the option at args[k] ("--name", "--name VALUE" or "--name=VALUE"), moving k past
// its value.
bool take_option(const CommandLine &line, const std::vector<std::string> &args, std::size_t &k,
                 Options &options, std::string &why)
{
    const std::string &arg = args[k];
    const std::size_t equals = arg.find('=');
    // Without "=", equals is npos and the name is the whole word; "--out=a=b" splits at the first
    // "=" into --out and a=b.
    const std::string name = arg.substr(0, equals);
    if (listed(line.flags, name)) {
        if (equals == std::string::npos && options.flags.insert(name).second)
            return true;
        why = name + (equals == std::string::npos ? " is given twice" : " takes no value");
        return false;
    }
    if (!listed(line.with_value, name)) {
        why = "unknown option " + arg.substr(0, std::min<std::size_t>(equals, 64));
        return false;
    }
    if (equals == std::string::npos && k + 1 == args.size()) {
        why = name + " needs a value";
        return false;
    }
    // The next word is taken whatever it looks like, so "--key --help" gives --key the value
    // "--help".
    const std::string value = equals != std::string::npos ? arg.substr(equals + 1) : args[++k];
    if (options.values.emplace(name, value).second)
        return true;
    why = name + " is given twice";
    return false;
}

}  // namespace

bool parse_options(const CommandLine &line, const std::vector<std::string> &args, Options &options,
                   std::string &why)
{
    bool only_inputs = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string &arg = args[k];
        // An empty word counts as an input too, since rfind then finds no "-" at position 0.
        if (only_inputs || arg == "-" || arg.rfind('-', 0) != 0) {
            options.inputs.push_back(arg);
        } else if (arg == "--") {
            only_inputs = true;
        } else if (arg == "--help") {
            options.help = true;
            // Returns before the inputs are counted, so --help succeeds without any.
            return true;
        } else if (!take_option(line, args, k, options, why)) {
            return false;
        }
    }
    if (options.inputs.size() < line.min_inputs) {
        why = line.min_inputs == 1 && line.max_inputs == 1 ? "needs one FILE" : "needs an INPUT";
        return false;
    }
    if (options.inputs.size() > line.max_inputs) {
        why = line.max_inputs == 0 ? "takes no FILE" : "takes one FILE";
        return false;
    }
    return true;
}
