/*
 * Parses PDF function objects and compares what they compute with expected values. One
 * parameterised test runs a table of exponential, stitching, calculator and sampled functions,
 * each built as a plain dictionary or as a stream holding a program or samples. A second test
 * passes in malformed functions, which have to end in a FunctionError either on parsing or by the
 * time they are evaluated.
 */
#include "host/pdf/pdf_function.h"

#include <gtest/gtest.h>

#include "tools/sample/pdf_builder.h"

namespace neld::host::pdf {
namespace {

struct FunctionCase {
    const char* name;
    const char* dict;
    std::string program; // stream data; empty for a dictionary
    std::vector<double> in;
    std::vector<double> out;
};

class FunctionTest : public ::testing::TestWithParam<FunctionCase> {};

TEST_P(FunctionTest, Evaluates) {
    const auto& c = GetParam();
    sample::PdfBuilder builder;
    auto object = !c.program.empty() ? builder.Stream(c.dict, c.program) : builder.Object(c.dict);
    auto f = PdfFunction::Parse(object);
    ASSERT_EQ(f->outputs(), static_cast<int>(c.out.size()));
    // No case expects -99, so an output that Evaluate leaves unwritten fails the comparison
    // instead of passing as a zero.
    std::vector<double> out(c.out.size(), -99);
    f->Evaluate(c.in, out);
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_NEAR(out[i], c.out[i], 1e-9) << "output " << i;
    }
}

// The length is given because the data starts with a zero byte; a string made from the literal
// alone would end there and be empty, and the case would then be built as a dictionary.
const std::string kSampled2x2("\x00\xff\xff\x00", 4); // 2 x 2 samples, one output

// Stitching: 0.75 lies halfway through the piece from 0.5 to 1, whose Encode runs from 1 to 0, so
// the piece gets 0.5 and returns 1 - 0.5. Nested if and roll: 0.5 0 is copied, the copy is added
// to leave 0.5 0 0.5, the roll gives 0.5 0.5 0, and the zero on top is replaced by 0.25. Sampled:
// the centre averages 0, 1, 1 and 0, while the corner (1, 0) takes the second sample, as the first
// input varies fastest.
INSTANTIATE_TEST_SUITE_P(
    Types, FunctionTest,
    ::testing::Values(
        FunctionCase{"exponential_linear_to_cmyk",
                     "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0.5 0 0] /N 1 >>",
                     "",
                     {0.5},
                     {0.5, 0.25, 0, 0}},
        FunctionCase{"exponential_square_defaults",
                     "<< /FunctionType 2 /Domain [0 1] /N 2 >>",
                     "",
                     {0.5},
                     {0.25}},
        FunctionCase{"exponential_input_clipped_to_domain",
                     "<< /FunctionType 2 /Domain [0 1] /N 1 >>",
                     "",
                     {3},
                     {1}},
        FunctionCase{"stitching_picks_the_second_piece",
                     "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 1 0] "
                     "/Functions [<< /FunctionType 2 /Domain [0 1] /N 1 >> "
                     "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>] >>",
                     "",
                     {0.75},
                     {0.5}},
        FunctionCase{"calculator_arithmetic",
                     "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1] >>",
                     "{ dup 0.5 mul exch 1 exch sub }",
                     {0.4},
                     {0.2, 0.6}},
        FunctionCase{"calculator_ifelse_true",
                     "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>",
                     "{ 0.5 gt { 1 } { 0 } ifelse }",
                     {0.7},
                     {1}},
        FunctionCase{"calculator_ifelse_false",
                     "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>",
                     "{ 0.5 gt { 1 } { 0 } ifelse }",
                     {0.2},
                     {0}},
        FunctionCase{"calculator_nested_if_and_roll",
                     "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] >>",
                     "{ 2 copy add 3 1 roll dup 0 eq { pop 0.25 } if }",
                     {0.5, 0},
                     {0.5, 0.5, 0.25}},
        FunctionCase{"calculator_output_clipped_to_range",
                     "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>",
                     "{ 10 mul }",
                     {0.5},
                     {1}},
        FunctionCase{"sampled_bilinear_centre",
                     "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] "
                     "/BitsPerSample 8 >>",
                     kSampled2x2,
                     {0.5, 0.5},
                     {0.5}},
        FunctionCase{"sampled_corner",
                     "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] "
                     "/BitsPerSample 8 >>",
                     kSampled2x2,
                     {1, 0},
                     {1}}),
    [](const auto& param) { return param.param.name; });

TEST(FunctionErrors, MalformedFunctionsAreRefused) {
    sample::PdfBuilder builder;
    // In turn: a function type that does not exist, a missing Domain, and C0 and C1 of different
    // lengths.
    for (const char* dict : {"<< /FunctionType 5 /Domain [0 1] >>", "<< /FunctionType 2 /N 1 >>",
                             "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0 1] /N 1 >>"}) {
        EXPECT_THROW(PdfFunction::Parse(builder.Object(dict)), FunctionError) << dict;
    }
    // In turn: a brace left open, an unknown operator, a block that no if or ifelse takes, and a
    // second pop after the single input is gone.
    for (const char* program : {"{ 1 add", "{ 1 frobnicate }", "{ { 1 } }", "{ pop pop }"}) {
        auto f = builder.Stream("<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", program);
        // Parsing and evaluating share one lambda, so the test accepts the error from either step.
        auto evaluate = [&] {
            auto fn = PdfFunction::Parse(f);
            double in = 0.5;
            double out = 0;
            fn->Evaluate(std::span(&in, 1), std::span(&out, 1));
        };
        EXPECT_THROW(evaluate(), FunctionError) << program;
    }
}

} // namespace
} // namespace neld::host::pdf
