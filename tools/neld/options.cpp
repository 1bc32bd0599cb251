#include "tools/neld/options.h"

#include <charconv>
#include <thread>

namespace neld::tool {

namespace {

int ParseNumber(const std::string& text, const std::string& option, int minimum) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < minimum) {
        throw UsageError(option + " wants a number of at least " + std::to_string(minimum) +
                         ", not '" + text + "'");
    }
    return value;
}

// "1G", "512M", "4096" (bytes), with K, M, G and T as powers of 1024; nothing when unusable.
std::optional<uint64_t> ParseByteCount(const std::string& text) {
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    std::string unit(end, text.data() + text.size());
    int shift = 0;
    if (unit == "K" || unit == "k") {
        shift = 10;
    } else if (unit == "M" || unit == "m") {
        shift = 20;
    } else if (unit == "G" || unit == "g") {
        shift = 30;
    } else if (unit == "T" || unit == "t") {
        shift = 40;
    } else if (!unit.empty()) {
        return std::nullopt;
    }
    if (value == 0 || value > (UINT64_MAX >> shift)) {
        return std::nullopt;
    }
    return value << shift;
}

} // namespace

Options ParseOptions(const std::vector<std::string>& args) {
    Options o;
    if (args.empty()) {
        throw UsageError("no command given");
    }
    const std::string& command = args[0];
    if (command == "-h" || command == "--help" || command == "help") {
        o.command = Command::Help;
        return o;
    }
    if (command == "--version") {
        o.command = Command::Version;
        return o;
    }
    if (command == "list") {
        o.command = Command::List;
    } else if (command == "extract") {
        o.command = Command::Extract;
    } else if (command == "decode") {
        o.command = Command::Decode;
    } else {
        throw UsageError("unknown command '" + command + "'");
    }
    std::vector<std::string> positional;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                throw UsageError(a + " wants a value");
            }
            return args[++i];
        };
        if (a == "-h" || a == "--help") {
            o.command = Command::Help;
            return o;
        } else if (a == "-o" || a == "--output") {
            o.output = value();
        } else if (a == "-f" || a == "--first") {
            o.firstPage = ParseNumber(value(), a, 1);
        } else if (a == "-l" || a == "--last") {
            o.lastPage = ParseNumber(value(), a, 1);
        } else if (a == "--pages") {
            const std::string& range = value();
            auto dash = range.find('-');
            o.firstPage = ParseNumber(range.substr(0, dash), a, 1);
            o.lastPage =
                dash == std::string::npos ? o.firstPage : ParseNumber(range.substr(dash + 1), a, 1);
        } else if (a == "-j" || a == "--jobs") {
            int jobs = ParseNumber(value(), a, 0);
            o.jobs = jobs == 0 ? std::max(1U, std::thread::hardware_concurrency())
                               : static_cast<unsigned>(jobs);
        } else if (a == "-z" || a == "--compression") {
            o.compression = ParseNumber(value(), a, 0);
            if (o.compression > 9) {
                throw UsageError(a + " wants a level from 0 to 9, not " +
                                 std::to_string(o.compression));
            }
        } else if (a == "--progress") {
            o.progress = true;
        } else if (a == "--no-progress") {
            o.progress = false;
        } else if (a == "-m" || a == "--max-memory") {
            const std::string& text = value();
            auto bytes = ParseByteCount(text);
            if (!bytes) {
                throw UsageError(a + " wants a size such as 512M or 2G, not '" + text + "'");
            }
            o.maxMemory = *bytes;
        } else if (a == "--force") {
            o.force = true;
        } else if (a == "--index") {
            o.index = true;
        } else if (a == "--announced") {
            o.announced = true;
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError("unknown option '" + a + "'");
        } else {
            positional.push_back(a);
        }
    }
    if (o.lastPage && *o.lastPage < o.firstPage) {
        throw UsageError("the last page comes before the first");
    }
    if (o.command == Command::Decode) {
        if (positional.size() != 2) {
            throw UsageError("decode wants an input file and an output PNG");
        }
        o.input = positional[0];
        o.output = positional[1];
        return o;
    }
    if (o.command == Command::Extract) {
        if (positional.empty()) {
            throw UsageError("extract wants PDF files or folders");
        }
        if (o.output.empty()) {
            throw UsageError("extract wants an output folder (-o DIR)");
        }
        o.inputs = positional;
        o.input = positional[0];
        return o;
    }
    if (positional.size() != 1) {
        throw UsageError(command + " wants one PDF file");
    }
    o.input = positional[0];
    return o;
}

bool PageChosen(int page, int firstPage, const std::optional<int>& lastPage) {
    if (page == 0) {
        return firstPage == 1 && !lastPage;
    }
    return page >= firstPage && (!lastPage || page <= *lastPage);
}

} // namespace neld::tool
