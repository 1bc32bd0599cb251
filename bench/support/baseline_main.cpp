// main() of the benchmark programs: console output as usual, then a table of ratios of each
// run that names a baseline to that baseline, in time per item.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Rates are gathered as runs are reported and compared only in Finalize, so a baseline may run
// before or after the runs that name it.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregates such as means and failed runs leave no rate, so a run whose baseline
            // failed is listed without a ratio.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            const auto rate = run.counters.find("items_per_second");
            // The library sets this counter only for runs that called SetItemsProcessed.
            if (rate == run.counters.end()) {
                continue;
            }
            const std::string name = run.benchmark_name();
            // A later run of the same name replaces the rate.
            rates_[name] = rate->second.value;
            // Matches the prefix CompareWith writes: "vs PeerVersion/real_time" gives the baseline
            // "PeerVersion/real_time", which must equal the printed name exactly.
            if (run.report_label.rfind("vs ", 0) == 0) {
                order_.emplace_back(name, run.report_label.substr(3));
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (order_.empty()) {
            return;
        }
        std::ostream& out = GetOutputStream();
        char line[160];
        std::snprintf(line, sizeof line, "\n%-40s %16s  %s\n", "run", "items/s",
                      "time per item vs baseline");
        out << line;
        for (const auto& [name, baseline] : order_) {
            const auto base = rates_.find(baseline);
            // Present for each entry, since ReportRuns stores the rate before it adds to order_.
            const double rate = rates_[name];
            if (base == rates_.end() || rate <= 0) {
                std::snprintf(line, sizeof line, "%-40s %16.4g  (no baseline %s)\n", name.c_str(),
                              rate, baseline.c_str());
            } else {
                // Time per item is the inverse of the rate, so the baseline's rate goes on top:
                // 200 items/s against this run's 100 prints 2.00x, twice as slow.
                std::snprintf(line, sizeof line, "%-40s %16.4g  %.2fx %s\n", name.c_str(), rate,
                              base->second / rate, baseline.c_str());
            }
            out << line;
        }
        out.flush();
    }

private:
    std::map<std::string, double> rates_;
    std::vector<std::pair<std::string, std::string>> order_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv; whatever remains ends the program
    // before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Colour only for a terminal, so that saved output stays readable.
    RatioReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_Defaults
                                                  : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
