/*
 * Reads PDF function objects and evaluates them. PdfFunction::Parse enters ParseAt, which picks a
 * class by FunctionType, or FunctionArray for an array; stitching functions and arrays call
 * ParseAt again for their parts, one level deeper. The constructors check the dictionary and throw
 * FunctionError, so that Evaluate can index its tables without checking them again. For the
 * numbered types, Evaluate clips the inputs to Domain, computes, then clips the results to Range.
 * Evaluate is const and keeps its working state in locals; a calculator program can still throw
 * while it runs.
 */
#include "host/pdf/pdf_function.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <qpdf/Buffer.hh>

#include "host/pdf/stream_data.h"

namespace neld::host::pdf {
namespace {

// Deeper nesting than this is taken for a loop in the file.
constexpr int kMaxDepth = 8;

// Anything that is not an array, a missing key included, gives an empty list, which callers take
// as "not given". One item that is not a number rejects the whole array.
std::vector<double> Numbers(QPDFObjectHandle array) {
    std::vector<double> values;
    if (!array.isArray()) {
        return values;
    }
    for (auto& item : array.getArrayAsVector()) {
        double v = 0;
        if (!item.getValueAsNumber(v)) {
            throw FunctionError("a function array holds something other than numbers");
        }
        values.push_back(v);
    }
    return values;
}

// std::clamp would pass NaN through and needs ordered bounds, so NaN becomes lo and reversed
// bounds are put in order: Clip(12, 10, 0) gives 10.
double Clip(double v, double lo, double hi) {
    if (std::isnan(v)) {
        return lo;
    }
    return std::clamp(v, std::min(lo, hi), std::max(lo, hi));
}

// Maps x linearly from x0..x1 to y0..y1, without clipping. An empty interval gives y0 instead of
// dividing by zero.
double Interpolate(double x, double x0, double x1, double y0, double y1) {
    if (x1 == x0) {
        return y0;
    }
    return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

// Declared ahead because stitching functions and arrays parse their parts through it. `depth` is
// the nesting level of `object`, 0 at the outermost.
std::unique_ptr<PdfFunction> ParseAt(QPDFObjectHandle object, int depth);

// Shared by every type: Domain and, where given, Range.
class FunctionBase : public PdfFunction {
protected:
    // Must run first in each constructor that uses it, as it sets inputs_ and, where a Range is
    // given, outputs_. A Domain of [0 1 0 1] means two inputs. Without a Range, the constructor
    // has to set outputs_ itself. Odd counts are refused because the lists are read in pairs.
    void ReadDomainAndRange(QPDFObjectHandle dict, bool rangeRequired) {
        domain_ = Numbers(dict.getKey("/Domain"));
        if (domain_.size() < 2 || domain_.size() % 2 != 0) {
            throw FunctionError("a function has no usable Domain");
        }
        range_ = Numbers(dict.getKey("/Range"));
        if (range_.size() % 2 != 0 || (rangeRequired && range_.empty())) {
            throw FunctionError("a function has no usable Range");
        }
        inputs_ = static_cast<int>(domain_.size() / 2);
        if (!range_.empty()) {
            outputs_ = static_cast<int>(range_.size() / 2);
        }
    }
    // An input the caller did not supply counts as 0 and is then clipped like the others, so a
    // Domain of [1 2] turns it into 1. `i` must be below inputs_.
    double ClipIn(std::span<const double> in, int i) const {
        double v = i < static_cast<int>(in.size()) ? in[static_cast<size_t>(i)] : 0.0;
        return Clip(v, domain_[2 * static_cast<size_t>(i)],
                    domain_[2 * static_cast<size_t>(i) + 1]);
    }
    // Without a Range the loop does not run and the values pass unchanged.
    void ClipOut(std::span<double> out) const {
        for (size_t j = 0; j < out.size() && 2 * j + 1 < range_.size(); ++j) {
            out[j] = Clip(out[j], range_[2 * j], range_[2 * j + 1]);
        }
    }
    // Flat pairs: the bounds of input i are at 2 * i and 2 * i + 1. range_ is laid out the same
    // way by output.
    std::vector<double> domain_;
    std::vector<double> range_;
};

// Type 0: a table of samples, interpolated multilinearly (cubic order is taken as linear).
class SampledFunction final : public FunctionBase {
public:
    // Checks the sizes, depth and arrays first, then unpacks the whole table into doubles, so
    // evaluation does no bit work.
    explicit SampledFunction(QPDFObjectHandle stream) {
        auto dict = stream.getDict();
        ReadDomainAndRange(dict, true);
        std::vector<double> size = Numbers(dict.getKey("/Size"));
        if (size.size() != static_cast<size_t>(inputs_)) {
            throw FunctionError("a sampled function's Size does not match its Domain");
        }
        // Counts sample values, not grid points: a Size of [16 16] with 3 outputs makes 768.
        uint64_t total = static_cast<uint64_t>(outputs_);
        for (double s : size) {
            // Written as a negated range so that NaN is refused too.
            if (!(s >= 1 && s <= 65536)) {
                throw FunctionError("a sampled function has an unusable Size");
            }
            sizes_.push_back(static_cast<int>(s));
            total *= static_cast<uint64_t>(s);
        }
        // A missing or non-integer depth becomes 0, which the list below refuses.
        bits_ = dict.getKey("/BitsPerSample").isInteger()
                    ? dict.getKey("/BitsPerSample").getIntValueAsInt()
                    : 0;
        if (bits_ != 1 && bits_ != 2 && bits_ != 4 && bits_ != 8 && bits_ != 12 && bits_ != 16 &&
            bits_ != 24 && bits_ != 32) {
            throw FunctionError("a sampled function has unusable BitsPerSample");
        }
        // Each value takes a double in samples_, so this limit keeps the table within 128 MiB.
        if (total > (uint64_t{1} << 24)) {
            throw FunctionError("a sampled function is too large");
        }
        encode_ = Numbers(dict.getKey("/Encode"));
        // By default each input's Domain spans its whole row of samples, from index 0 to the last.
        if (encode_.empty()) {
            for (int s : sizes_) {
                encode_.push_back(0);
                encode_.push_back(s - 1);
            }
        }
        decode_ = Numbers(dict.getKey("/Decode"));
        // By default the samples span the Range itself.
        if (decode_.empty()) {
            decode_ = range_;
        }
        // Evaluate reads one Encode pair per input and one Decode pair per output, so shorter
        // lists would be read past their end. Surplus numbers are ignored.
        if (encode_.size() < 2 * sizes_.size() || decode_.size() < range_.size()) {
            throw FunctionError("a sampled function's Encode or Decode is too short");
        }
        // Decoded only as far as the samples go.
        const std::vector<uint8_t> data =
            ReadGeneralData(stream, static_cast<size_t>((total * bits_ + 7) / 8));
        const uint8_t* bytes = data.data();
        size_t byteCount = data.size();
        // The largest value the depth can hold, 255 for 8 bits. Even for 32 bits it is exact in a
        // double.
        double maxSample = std::ldexp(1.0, bits_) - 1;
        samples_.resize(static_cast<size_t>(total));
        uint64_t bit = 0;
        for (auto& sample : samples_) {
            uint64_t value = 0;
            // Samples follow one another without padding, highest bit first. At 12 bits the bytes
            // AB CD EF hold the two values ABC and DEF. Bits past the end of short data read as 0.
            for (int b = 0; b < bits_; ++b, ++bit) {
                size_t at = static_cast<size_t>(bit / 8);
                unsigned set = at < byteCount ? (bytes[at] >> (7 - bit % 8)) & 1U : 0U;
                value = (value << 1) | set;
            }
            sample = static_cast<double>(value) / maxSample;
        }
    }

    // Finds the grid cell each input falls in, then adds up the cell's corners, each weighted by
    // how near the input is to it. With one input at sample position 2.25, the result is 0.75 of
    // sample 2 plus 0.25 of sample 3.
    void Evaluate(std::span<const double> in, std::span<double> out) const override {
        // Position of the input in sample space, with its lower index and fraction.
        std::vector<int> low(static_cast<size_t>(inputs_));
        std::vector<double> frac(static_cast<size_t>(inputs_));
        for (int i = 0; i < inputs_; ++i) {
            auto k = static_cast<size_t>(i);
            double x = ClipIn(in, i);
            double e = Interpolate(x, domain_[2 * k], domain_[2 * k + 1], encode_[2 * k],
                                   encode_[2 * k + 1]);
            // Encode may point outside the table, so the position is clipped to the valid indices.
            e = Clip(e, 0, sizes_[k] - 1);
            double f = std::floor(e);
            low[k] = static_cast<int>(f);
            frac[k] = e - f;
            // On the last sample there is no upper neighbour. A fraction of 0 makes the corner
            // loop skip it.
            if (low[k] >= sizes_[k] - 1) {
                low[k] = sizes_[k] - 1;
                frac[k] = 0;
            }
        }
        // Bit k of the corner number chooses the upper neighbour along input k, so two inputs give
        // four corners.
        size_t corners = size_t{1} << inputs_;
        for (int j = 0; j < outputs_ && static_cast<size_t>(j) < out.size(); ++j) {
            double sum = 0;
            for (size_t c = 0; c < corners; ++c) {
                double weight = 1;
                size_t index = 0;
                size_t stride = 1;
                for (int i = 0; i < inputs_; ++i) {
                    auto k = static_cast<size_t>(i);
                    bool up = ((c >> k) & 1U) != 0;
                    // Such a corner would weigh nothing, and its index could lie past the table's
                    // end, so it is left before being read.
                    if (up && frac[k] == 0) {
                        weight = 0;
                        break;
                    }
                    weight *= up ? frac[k] : 1 - frac[k];
                    // The first input varies fastest. With a Size of [4 3] and lower indices 2 and
                    // 1, the index is 2 + 1 * 4 = 6; with 3 outputs its values are at 18, 19 and
                    // 20.
                    index += static_cast<size_t>(low[k] + (up ? 1 : 0)) * stride;
                    stride *= static_cast<size_t>(sizes_[k]);
                }
                if (weight != 0) {
                    sum += weight *
                           samples_[index * static_cast<size_t>(outputs_) + static_cast<size_t>(j)];
                }
            }
            auto jj = static_cast<size_t>(j);
            // `sum` is in 0..1 and is spread over the Decode pair: 0.25 with [-1 1] gives -0.5.
            out[jj] = decode_[2 * jj] + sum * (decode_[2 * jj + 1] - decode_[2 * jj]);
        }
        ClipOut(out);
    }

private:
    std::vector<int> sizes_;
    int bits_ = 8;
    std::vector<double> encode_;
    std::vector<double> decode_;
    std::vector<double> samples_; // normalised to 0..1, outputs interleaved
};

// Type 2: C0 + x^N (C1 - C0).
class ExponentialFunction final : public FunctionBase {
public:
    // C0 and C1 default to [0] and [1] separately, so giving one of them with several numbers and
    // omitting the other fails the size check.
    explicit ExponentialFunction(QPDFObjectHandle dict) {
        ReadDomainAndRange(dict, false);
        c0_ = Numbers(dict.getKey("/C0"));
        c1_ = Numbers(dict.getKey("/C1"));
        if (c0_.empty()) {
            c0_ = {0.0};
        }
        if (c1_.empty()) {
            c1_ = {1.0};
        }
        if (c0_.size() != c1_.size()) {
            throw FunctionError("an exponential function's C0 and C1 differ in size");
        }
        double n = 0;
        if (!dict.getKey("/N").getValueAsNumber(n)) {
            throw FunctionError("an exponential function has no N");
        }
        n_ = n;
        // The number of outputs follows C0, even if a Range has set another count before.
        outputs_ = static_cast<int>(c0_.size());
    }

    // Uses the first input alone. With C0 0.2, C1 1 and N 2, an input of 0.5 gives 0.2 + 0.25 *
    // 0.8 = 0.4.
    void Evaluate(std::span<const double> in, std::span<double> out) const override {
        double x = ClipIn(in, 0);
        double p = std::pow(x, n_);
        // Zero to a negative power, or a negative number to a fractional one, has no finite
        // result; p = 0 then yields C0.
        if (!std::isfinite(p)) {
            p = 0;
        }
        for (size_t j = 0; j < c0_.size() && j < out.size(); ++j) {
            out[j] = c0_[j] + p * (c1_[j] - c0_[j]);
        }
        ClipOut(out);
    }

private:
    std::vector<double> c0_, c1_;
    double n_ = 1;
};

// Type 3: one-input functions stitched over subdomains.
class StitchingFunction final : public FunctionBase {
public:
    // Parts are parsed before the arrays are checked, because their count sets the lengths: three
    // parts need two Bounds and six Encode numbers.
    StitchingFunction(QPDFObjectHandle dict, int depth) {
        ReadDomainAndRange(dict, false);
        auto functions = dict.getKey("/Functions");
        if (!functions.isArray() || functions.getArrayNItems() == 0) {
            throw FunctionError("a stitching function has no Functions");
        }
        for (auto& f : functions.getArrayAsVector()) {
            parts_.push_back(ParseAt(f, depth + 1));
        }
        bounds_ = Numbers(dict.getKey("/Bounds"));
        encode_ = Numbers(dict.getKey("/Encode"));
        if (bounds_.size() + 1 != parts_.size() || encode_.size() != 2 * parts_.size()) {
            throw FunctionError("a stitching function's Bounds or Encode do not fit");
        }
        // The first part stands for all of them, unless a Range gives the count.
        outputs_ = parts_.front()->outputs();
        if (range_.size() >= 2) {
            outputs_ = static_cast<int>(range_.size() / 2);
        }
    }

    // Picks the subdomain holding x, maps x through that part's Encode pair and lets the part
    // write straight into `out`. With Domain [0 1], Bounds [0.5] and Encode [0 1 1 0], an input of
    // 0.75 goes to the second part as 1 + 0.25 * (0 - 1) / 0.5 = 0.5.
    void Evaluate(std::span<const double> in, std::span<double> out) const override {
        double x = ClipIn(in, 0);
        size_t k = 0;
        // A value equal to a bound belongs to the part above it. Past the last bound, k stops at
        // the last part, so the top of the Domain is covered too.
        while (k < bounds_.size() && x >= bounds_[k]) {
            ++k;
        }
        // The first and last subdomains have no bound on their outer side and use the Domain's
        // ends. If both ends coincide, Interpolate returns the first Encode number.
        double lo = k == 0 ? domain_[0] : bounds_[k - 1];
        double hi = k == bounds_.size() ? domain_[1] : bounds_[k];
        double e = Interpolate(x, lo, hi, encode_[2 * k], encode_[2 * k + 1]);
        parts_[k]->Evaluate(std::span(&e, 1), out);
        ClipOut(out);
    }

private:
    std::vector<std::unique_ptr<PdfFunction>> parts_;
    std::vector<double> bounds_;
    std::vector<double> encode_;
};

// Type 4: a PostScript calculator program, compiled to a flat list with jumps.
class CalculatorFunction final : public FunctionBase {
public:
    // Compile expects `at` just past an opening brace, hence the step over it. It returns at the
    // matching closing brace, and text after that is not read.
    explicit CalculatorFunction(QPDFObjectHandle stream) {
        ReadDomainAndRange(stream.getDict(), true);
        auto data = stream.getStreamData(qpdf_dl_generalized);
        std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        size_t at = text.find('{');
        if (at == std::string::npos) {
            throw FunctionError("a calculator function has no program");
        }
        ++at;
        Compile(text, at, 0);
    }

    // Each call has its own Machine, so nothing carries over from one evaluation to the next.
    // Inputs are pushed in order, which leaves the last one on top.
    void Evaluate(std::span<const double> in, std::span<double> out) const override {
        Machine m;
        for (int i = 0; i < inputs_; ++i) {
            m.Push(Value{ClipIn(in, i), Type::Real});
        }
        Run(m);
        // The results are the top outputs() values, the first output deepest.
        auto n = static_cast<size_t>(outputs_);
        for (size_t j = 0; j < n && j < out.size(); ++j) {
            // With 3 outputs and 5 values on the stack, the results come from positions 2, 3 and
            // 4. If the program left fewer values than outputs, SIZE_MAX fails the test below and
            // every output is 0 before clipping.
            size_t from = m.size >= n ? m.size - n + j : SIZE_MAX;
            out[j] = from < m.size ? m.stack[from].v : 0.0;
        }
        ClipOut(out);
    }

private:
    // The tag decides whether a sum stays an integer and whether the logical operators work on
    // truth values or on bits. The number itself is held as a double for all three, with true as
    // 1.
    enum class Type { Real, Int, Bool };
    struct Value {
        double v;
        Type t;
    };
    // Push and the two jumps are produced by the compiler and have no operator name. Run handles
    // them and the stack operators from Copy on; Abs to Xor go to Arithmetic. A new operator needs
    // an entry in kNames and a case in one of the two.
    enum class Code : uint8_t {
        Push,
        JumpIfFalse,
        Jump,
        Abs,
        Add,
        Atan,
        Ceiling,
        Cos,
        Cvi,
        Cvr,
        Div,
        Exp,
        Floor,
        Idiv,
        Ln,
        Log,
        Mod,
        Mul,
        Neg,
        Round,
        Sin,
        Sqrt,
        Sub,
        Truncate,
        And,
        Bitshift,
        Eq,
        Ge,
        Gt,
        Le,
        Lt,
        Ne,
        Not,
        Or,
        Xor,
        Copy,
        Dup,
        Exch,
        Index,
        Pop,
        Roll
    };
    // `value` matters for Push alone, and `target`, an index into ops_, for the two jumps.
    struct Op {
        Code code;
        Value value{0, Type::Real};
        size_t target = 0;
    };
    // The top of the stack is stack[size - 1]. Code that reads `stack` directly must check against
    // `size` itself, as Copy, Index and Roll do.
    struct Machine {
        static constexpr size_t kDepth = 100;
        Value stack[kDepth];
        size_t size = 0;
        void Push(Value v) {
            if (size == kDepth) {
                throw FunctionError("a calculator function overflows its stack");
            }
            stack[size++] = v;
        }
        Value Pop() {
            if (size == 0) {
                throw FunctionError("a calculator function underflows its stack");
            }
            return stack[--size];
        }
    };

    // Braces end a token without a space, so "0.5}" reads as 0.5 and a closing brace.
    static bool IsDelimiter(char c) {
        return c == '{' || c == '}' || std::isspace(static_cast<unsigned char>(c)) != 0;
    }

    // Compiles tokens up to the closing brace of the block that starts at `at`.
    void Compile(const std::string& text, size_t& at, int depth) {
        // Bounds the recursion below. `at` is shared by reference, so when an inner block returns,
        // the outer one goes on just after its closing brace.
        if (depth > 64) {
            throw FunctionError("a calculator function nests too deeply");
        }
        // Blocks seen since the last operator, waiting for their `if` or `ifelse`.
        std::vector<std::vector<Op>> pending;
        for (;;) {
            while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
                ++at;
            }
            if (at >= text.size()) {
                throw FunctionError("a calculator function is not closed");
            }
            if (text[at] == '}') {
                ++at;
                if (!pending.empty()) {
                    throw FunctionError("a calculator block has no if or ifelse");
                }
                return;
            }
            if (text[at] == '{') {
                ++at;
                std::vector<Op> saved;
                // Code is emitted into ops_ at every level, so the outer list is set aside while
                // the inner block fills an empty one, then put back. The block's code is kept
                // apart because the jump that guards it has to be emitted first.
                saved.swap(ops_);
                Compile(text, at, depth + 1);
                pending.push_back(std::move(ops_));
                ops_.swap(saved);
                continue;
            }
            size_t start = at;
            while (at < text.size() && !IsDelimiter(text[at])) {
                ++at;
            }
            std::string token = text.substr(start, at - start);
            if (token == "if" || token == "ifelse") {
                size_t blocks = token == "if" ? 1 : 2;
                // The count must match exactly: an `if` after two blocks is refused just as an
                // `ifelse` after one.
                if (pending.size() != blocks) {
                    throw FunctionError("a calculator " + token + " has the wrong blocks");
                }
                EmitConditional(pending);
                pending.clear();
                continue;
            }
            // Any other token after a block means that the block's condition operator is missing.
            if (!pending.empty()) {
                throw FunctionError("a calculator block has no if or ifelse");
            }
            EmitToken(token);
        }
    }

    // Places the blocks with jumps around them and fills in each target once its position is
    // known. With 2 operations already present and blocks of 3 and 2, JumpIfFalse sits at 2 and
    // the first block at 3 to 5. Jump sits at 6 and the second block at 7 and 8. The targets are 7
    // for JumpIfFalse and 9 for Jump.
    void EmitConditional(std::vector<std::vector<Op>>& blocks) {
        size_t jumpIfFalse = ops_.size();
        ops_.push_back(Op{Code::JumpIfFalse});
        Append(blocks[0]);
        if (blocks.size() == 2) {
            size_t jump = ops_.size();
            ops_.push_back(Op{Code::Jump});
            ops_[jumpIfFalse].target = ops_.size();
            Append(blocks[1]);
            ops_[jump].target = ops_.size();
        } else {
            ops_[jumpIfFalse].target = ops_.size();
        }
    }

    // Jump targets inside a block are relative to its start until it is placed.
    void Append(std::vector<Op>& block) {
        size_t base = ops_.size();
        for (auto op : block) {
            if (op.code == Code::Jump || op.code == Code::JumpIfFalse) {
                // A target of 4 in a block placed at 10 becomes 14. Nested blocks are shifted once
                // at each level as they are placed.
                op.target += base;
            }
            ops_.push_back(op);
        }
    }

    // Tries the truth values, then the operator names, then a number; what is none of these is an
    // error.
    void EmitToken(const std::string& token) {
        static const std::pair<const char*, Code> kNames[] = {
            {"abs", Code::Abs},
            {"add", Code::Add},
            {"atan", Code::Atan},
            {"ceiling", Code::Ceiling},
            {"cos", Code::Cos},
            {"cvi", Code::Cvi},
            {"cvr", Code::Cvr},
            {"div", Code::Div},
            {"exp", Code::Exp},
            {"floor", Code::Floor},
            {"idiv", Code::Idiv},
            {"ln", Code::Ln},
            {"log", Code::Log},
            {"mod", Code::Mod},
            {"mul", Code::Mul},
            {"neg", Code::Neg},
            {"round", Code::Round},
            {"sin", Code::Sin},
            {"sqrt", Code::Sqrt},
            {"sub", Code::Sub},
            {"truncate", Code::Truncate},
            {"and", Code::And},
            {"bitshift", Code::Bitshift},
            {"eq", Code::Eq},
            {"ge", Code::Ge},
            {"gt", Code::Gt},
            {"le", Code::Le},
            {"lt", Code::Lt},
            {"ne", Code::Ne},
            {"not", Code::Not},
            {"or", Code::Or},
            {"xor", Code::Xor},
            {"copy", Code::Copy},
            {"dup", Code::Dup},
            {"exch", Code::Exch},
            {"index", Code::Index},
            {"pop", Code::Pop},
            {"roll", Code::Roll},
        };
        if (token == "true" || token == "false") {
            ops_.push_back(Op{Code::Push, Value{token == "true" ? 1.0 : 0.0, Type::Bool}});
            return;
        }
        for (const auto& [name, code] : kNames) {
            if (token == name) {
                ops_.push_back(Op{code});
                return;
            }
        }
        char* end = nullptr;
        double v = std::strtod(token.c_str(), &end);
        // The number must use up the whole token, so "12abc" is refused instead of being read as
        // 12.
        if (token.empty() || end != token.c_str() + token.size()) {
            throw FunctionError("a calculator function has the unknown operator " + token);
        }
        // "3" is an integer, while "3.0" and "3e0" are real.
        bool integer = token.find_first_of(".eE") == std::string::npos;
        ops_.push_back(Op{Code::Push, Value{v, integer ? Type::Int : Type::Real}});
    }

    static Value Num(double v) { return Value{v, Type::Real}; }
    static Value Int(double v) { return Value{v, Type::Int}; }
    static Value Bool(bool b) { return Value{b ? 1.0 : 0.0, Type::Bool}; }
    // Cuts toward zero, so -2.7 gives -2. Values that are not finite or are beyond 9.0e15 give 0,
    // which keeps the cast defined and stays within the integers a double holds exactly.
    static int64_t AsInt(Value v) {
        if (!std::isfinite(v.v) || std::fabs(v.v) > 9.0e15) {
            return 0;
        }
        return static_cast<int64_t>(v.v);
    }

    void Run(Machine& m) const {
        // A program has no loops, so it ends; the count only guards a damaged jump.
        size_t steps = 0;
        for (size_t pc = 0; pc < ops_.size(); ++pc) {
            if (++steps > 100000) {
                throw FunctionError("a calculator function runs too long");
            }
            const Op& op = ops_[pc];
            switch (op.code) {
            case Code::Push:
                m.Push(op.value);
                break;
            case Code::JumpIfFalse:
                if (m.Pop().v == 0) {
                    // One less than the target, because the loop's ++pc follows. A target equal to
                    // ops_.size() ends the program.
                    pc = op.target - 1;
                }
                break;
            case Code::Jump:
                pc = op.target - 1;
                break;
            case Code::Copy: {
                int64_t n = AsInt(m.Pop());
                // The count is already popped, so m.size covers just the values below it.
                if (n < 0 || static_cast<size_t>(n) > m.size) {
                    throw FunctionError("a calculator copy reaches below its stack");
                }
                // Fixed before the loop, as each Push moves the top. The values a b followed by 2
                // copy become a b a b.
                size_t from = m.size - static_cast<size_t>(n);
                for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
                    m.Push(m.stack[from + i]);
                }
                break;
            }
            case Code::Dup: {
                // Popping first makes an empty stack throw here.
                Value v = m.Pop();
                m.Push(v);
                m.Push(v);
                break;
            }
            case Code::Exch: {
                Value b = m.Pop();
                Value a = m.Pop();
                m.Push(b);
                m.Push(a);
                break;
            }
            case Code::Index: {
                int64_t n = AsInt(m.Pop());
                if (n < 0 || static_cast<size_t>(n) >= m.size) {
                    throw FunctionError("a calculator index reaches below its stack");
                }
                // An index of 0 repeats the top value, 1 the one beneath it.
                m.Push(m.stack[m.size - 1 - static_cast<size_t>(n)]);
                break;
            }
            case Code::Pop:
                m.Pop();
                break;
            case Code::Roll: {
                // The shift lies on top and the count beneath it.
                int64_t j = AsInt(m.Pop());
                int64_t n = AsInt(m.Pop());
                if (n < 0 || static_cast<size_t>(n) > m.size) {
                    throw FunctionError("a calculator roll reaches below its stack");
                }
                // With a count of 0 there is nothing to move, and the remainder below would divide
                // by zero.
                if (n > 0) {
                    auto first = m.stack + (m.size - static_cast<size_t>(n));
                    // Brings any shift into 0..n - 1, with positive ones moving values toward the
                    // top. For a b c with n = 3, j = 1 gives c a b; j = -1 becomes 2 and gives b c
                    // a.
                    int64_t shift = ((j % n) + n) % n;
                    std::rotate(first, first + (n - shift), m.stack + m.size);
                }
                break;
            }
            default:
                Arithmetic(op.code, m);
                break;
            }
        }
    }

    // The right-hand operand is on top and is popped first, so the order of the two Pop calls
    // matters. Operations without a finite result, such as division by zero or the logarithm of 0,
    // give 0, so a program goes on.
    static void Arithmetic(Code code, Machine& m) {
        // Degrees in a radian: angles are degrees in the program and radians in the C++ functions.
        constexpr double kDegrees = 180.0 / std::numbers::pi;
        switch (code) {
        case Code::Abs: {
            Value a = m.Pop();
            m.Push(Value{std::fabs(a.v), a.t});
            break;
        }
        case Code::Neg: {
            Value a = m.Pop();
            m.Push(Value{-a.v, a.t});
            break;
        }
        case Code::Add:
        case Code::Sub:
        case Code::Mul: {
            Value b = m.Pop();
            Value a = m.Pop();
            double r = code == Code::Add ? a.v + b.v : code == Code::Sub ? a.v - b.v : a.v * b.v;
            // Two integers stay an integer while the result is below 2^31 in size; 2147483647 + 1
            // becomes a real.
            bool integer = a.t == Type::Int && b.t == Type::Int && std::fabs(r) < 2147483648.0;
            m.Push(integer ? Int(r) : Num(r));
            break;
        }
        case Code::Div: {
            Value b = m.Pop();
            Value a = m.Pop();
            m.Push(Num(b.v == 0 ? 0 : a.v / b.v));
            break;
        }
        case Code::Idiv:
        case Code::Mod: {
            int64_t b = AsInt(m.Pop());
            int64_t a = AsInt(m.Pop());
            // Both round toward zero: -7 and 2 give -3 for idiv and -1 for mod.
            int64_t r = b == 0 ? 0 : (code == Code::Idiv ? a / b : a % b);
            m.Push(Int(static_cast<double>(r)));
            break;
        }
        case Code::Atan: {
            double den = m.Pop().v;
            double num = m.Pop().v;
            double a = std::atan2(num, den) * kDegrees;
            // Moves atan2's -180..180 into 0..360: a numerator of -1 over 0 gives -90, which
            // becomes 270.
            m.Push(Num(a < 0 ? a + 360 : a));
            break;
        }
        case Code::Ceiling:
            m.Push(Value{std::ceil(m.Pop().v), Type::Real});
            break;
        case Code::Floor:
            m.Push(Value{std::floor(m.Pop().v), Type::Real});
            break;
        case Code::Round:
            // Halves go up, so 2.5 gives 3 and -2.5 gives -2; std::round would give -3 for the
            // latter.
            m.Push(Value{std::floor(m.Pop().v + 0.5), Type::Real});
            break;
        case Code::Truncate:
            m.Push(Value{std::trunc(m.Pop().v), Type::Real});
            break;
        case Code::Cos:
            m.Push(Num(std::cos(m.Pop().v / kDegrees)));
            break;
        case Code::Sin:
            m.Push(Num(std::sin(m.Pop().v / kDegrees)));
            break;
        case Code::Sqrt:
            m.Push(Num(std::sqrt(std::max(0.0, m.Pop().v))));
            break;
        case Code::Cvi:
            m.Push(Int(static_cast<double>(AsInt(m.Pop()))));
            break;
        case Code::Cvr:
            m.Push(Num(m.Pop().v));
            break;
        case Code::Exp: {
            // The exponent is on top: 2 3 exp gives 8.
            double e = m.Pop().v;
            double base = m.Pop().v;
            double r = std::pow(base, e);
            m.Push(Num(std::isfinite(r) ? r : 0));
            break;
        }
        case Code::Ln:
        case Code::Log: {
            double a = m.Pop().v;
            double r = a > 0 ? (code == Code::Ln ? std::log(a) : std::log10(a)) : 0;
            m.Push(Num(r));
            break;
        }
        case Code::Eq:
        case Code::Ne:
        case Code::Ge:
        case Code::Gt:
        case Code::Le:
        case Code::Lt: {
            // Only the numbers are compared, not their types, so true equals 1.
            double b = m.Pop().v;
            double a = m.Pop().v;
            bool r = code == Code::Eq   ? a == b
                     : code == Code::Ne ? a != b
                     : code == Code::Ge ? a >= b
                     : code == Code::Gt ? a > b
                     : code == Code::Le ? a <= b
                                        : a < b;
            m.Push(Bool(r));
            break;
        }
        case Code::Not: {
            Value a = m.Pop();
            // A truth value is flipped, anything else has its bits inverted: 5 gives -6.
            m.Push(a.t == Type::Bool ? Bool(a.v == 0) : Int(static_cast<double>(~AsInt(a))));
            break;
        }
        case Code::And:
        case Code::Or:
        case Code::Xor: {
            Value b = m.Pop();
            Value a = m.Pop();
            int64_t x = AsInt(a);
            int64_t y = AsInt(b);
            int64_t r = code == Code::And ? (x & y) : code == Code::Or ? (x | y) : (x ^ y);
            // The result is a truth value if both operands are; a mixed pair gives an integer.
            m.Push(a.t == Type::Bool && b.t == Type::Bool ? Bool(r != 0)
                                                          : Int(static_cast<double>(r)));
            break;
        }
        case Code::Bitshift: {
            int64_t shift = AsInt(m.Pop());
            // Works on 32 unsigned bits, so a right shift brings in zeros, and the result is then
            // read as signed: 1 shifted by 31 gives -2147483648. Shifts of 32 or more either way
            // are answered with 0 because C++ leaves them undefined.
            auto a = static_cast<uint32_t>(AsInt(m.Pop()));
            uint32_t r = shift >= 32 || shift <= -32 ? 0 : shift >= 0 ? a << shift : a >> -shift;
            m.Push(Int(static_cast<double>(static_cast<int32_t>(r))));
            break;
        }
        default:
            throw FunctionError("a calculator function met an unknown operation");
        }
    }

    // The buffer each block is compiled into, and after construction the finished program, which
    // Run just reads.
    std::vector<Op> ops_;
};

// An array of one-output functions acts as one function with as many outputs.
class FunctionArray final : public PdfFunction {
public:
    FunctionArray(QPDFObjectHandle array, int depth) {
        for (auto& f : array.getArrayAsVector()) {
            parts_.push_back(ParseAt(f, depth + 1));
        }
        if (parts_.empty()) {
            throw FunctionError("an empty array of functions");
        }
        // The first part's input count stands for the whole array.
        inputs_ = parts_.front()->inputs();
        outputs_ = static_cast<int>(parts_.size());
    }
    void Evaluate(std::span<const double> in, std::span<double> out) const override {
        for (size_t j = 0; j < parts_.size() && j < out.size(); ++j) {
            // Every part gets all the inputs but a one-element slice of `out`, so it can write
            // just its own slot.
            parts_[j]->Evaluate(in, out.subspan(j, 1));
        }
    }

private:
    std::vector<std::unique_ptr<PdfFunction>> parts_;
};

std::unique_ptr<PdfFunction> ParseAt(QPDFObjectHandle object, int depth) {
    // Checked before anything else, so a function that refers to itself ends in an error instead
    // of endless recursion. Levels 0 to 8 are accepted.
    if (depth > kMaxDepth) {
        throw FunctionError("functions nest too deeply");
    }
    if (object.isArray()) {
        return std::make_unique<FunctionArray>(object, depth);
    }
    QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
    if (!dict.isDictionary()) {
        throw FunctionError("a function is neither a dictionary nor a stream");
    }
    auto type = dict.getKey("/FunctionType");
    // A missing or non-integer type becomes -1 and ends in the default case.
    int t = type.isInteger() ? type.getIntValueAsInt() : -1;
    switch (t) {
    case 0:
        if (!object.isStream()) {
            throw FunctionError("a sampled function is not a stream");
        }
        return std::make_unique<SampledFunction>(object);
    case 2:
        // Types 2 and 3 need nothing but the dictionary, so a stream that carries one of them is
        // accepted as well.
        return std::make_unique<ExponentialFunction>(dict);
    case 3:
        return std::make_unique<StitchingFunction>(dict, depth);
    case 4:
        if (!object.isStream()) {
            throw FunctionError("a calculator function is not a stream");
        }
        return std::make_unique<CalculatorFunction>(object);
    default:
        throw FunctionError("function type " + std::to_string(t) + " is not supported");
    }
}

} // namespace

// Callers see failures as FunctionError: one of our own passes unchanged, and any other standard
// exception, such as those qpdf throws for a damaged object, is wrapped with its text kept.
std::unique_ptr<PdfFunction> PdfFunction::Parse(QPDFObjectHandle object) {
    try {
        return ParseAt(object, 0);
    } catch (FunctionError&) {
        throw;
    } catch (std::exception& e) {
        throw FunctionError(std::string("a function cannot be read: ") + e.what());
    }
}

} // namespace neld::host::pdf
