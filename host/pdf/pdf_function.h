// PDF functions (sampled, exponential, stitching and PostScript calculator), evaluated in
// double precision. Tint transforms of Separation and DeviceN spaces go through them.
#pragma once

#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

namespace neld::host::pdf {

// A function dictionary or stream that cannot be evaluated.
class FunctionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PdfFunction {
public:
    virtual ~PdfFunction() = default;

    // Throws FunctionError for an unknown type or a malformed function.
    static std::unique_ptr<PdfFunction> Parse(QPDFObjectHandle object);

    // `in` holds inputs() values and `out` room for outputs(); inputs are clipped to the
    // domain and outputs to the range.
    virtual void Evaluate(std::span<const double> in, std::span<double> out) const = 0;

    int inputs() const { return inputs_; }
    int outputs() const { return outputs_; }

protected:
    int inputs_ = 1;
    int outputs_ = 1;
};

} // namespace neld::host::pdf
