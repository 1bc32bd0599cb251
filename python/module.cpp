// neld for Python: documents opened by the PDF host, images decoded by the filter into numpy
// arrays, and the one-document step of neld.batch. The GIL is released while an image is
// read and decoded, so threads decode side by side; a document is read by one thread at a
// time, as the PDF host wants.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "host/image/standalone.h"
#include "host/loader/loader.h"
#include "host/pdf/document.h"
#include "neld/host_services.h"
#include "tools/neld/extract.h"
#include "tools/neld/index_page.h"
#include "tools/neld/input_file.h"
#include "tools/neld/manifest.h"
#include "tools/neld/png_writer.h"
#include "tools/neld/runner.h"
#include "tools/neld/sources.h"
#include "tools/neld/temporary_file.h"

namespace py = pybind11;
namespace fs = std::filesystem;
using neld::host::PreparedImage;
using neld::host::pdf::Document;
using neld::host::pdf::ImageSummary;
using neld::tool::ImageOutcome;

namespace {

// Carries a reading or decoding failure out to Python, where the module registers it as a subclass
// of RuntimeError.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The filter takes the host services from the process's global symbols. Python loads this
// module, and the host library with it, privately; the host library is made global first.
void MakeHostServicesGlobal() {
    // dladdr maps the address of one host service back to the library that contains it, so no file
    // name has to be known here.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&SYSNativeUnlock), &info) != 0 &&
        info.dli_fname != nullptr) {
        // RTLD_NOLOAD prevents a second copy from being loaded; the call only promotes the library
        // already in memory to global visibility. The returned handle is not kept, since nothing
        // closes it.
        dlopen(info.dli_fname, RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD);
    }
}

// One filter for the process, loaded on first use; decoding through it is safe from any thread.
const neld::host::Filter& SharedFilter() {
    // Initialisation of a local static is thread-safe, which matters because callers arrive here
    // without the GIL. If the lambda throws, the static stays uninitialised and the next call
    // tries again.
    static const neld::host::Filter filter = [] {
        // Must come before the Filter is constructed, because the filter library's undefined
        // symbols are resolved from the process's global ones.
        MakeHostServicesGlobal();
        return neld::host::Filter();
    }();
    return filter;
}

// Shared by the Python Document and the Images made from it, and freed when the last of them goes.
struct OpenDocument {
    std::unique_ptr<Document> document;
    std::string name;
    // Held around Prepare in Decode, so threads decoding different images of one document take
    // turns at reading it.
    std::mutex mutex;
};

// Prepared while the document is held, decoded after, both without the GIL.
ImageOutcome Decode(OpenDocument& d, int number, neld::tool::Depth depth) {
    // Released before the mutex is waited for; a thread blocked on it with the GIL held would stop
    // every other Python thread. Nothing below may touch a Python object.
    py::gil_scoped_release released;
    std::unique_ptr<PreparedImage> prepared;
    try {
        // The lock ends with the try block, before RunPrepared, so another thread can prepare its
        // image while this one is still decoding.
        std::lock_guard lock(d.mutex);
        prepared = d.document->Prepare(number);
    } catch (std::exception& e) {
        // A failed Prepare becomes an outcome with a reason instead of an exception. Announcement
        // can then store it, and Picture turns it into a DecodeError.
        ImageOutcome failed;
        failed.reason = e.what();
        return failed;
    }
    return neld::tool::RunPrepared(std::move(prepared), SharedFilter(), depth);
}

// Throws a plain runtime_error, which pybind11 raises as RuntimeError; a caller catching
// RuntimeError receives DecodeError as well.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::optional<std::vector<uint8_t>> bytes = neld::tool::ReadWholeFile(path);
    if (!bytes) {
        throw std::runtime_error(path + ": cannot read the file");
    }
    return std::move(*bytes);
}

// (height, width, channels): uint8, black and white as 0 and 255; uint16 for 16-bit gray.
// 8-bit pixels move into the array where they are laid out as numpy wants them, and are
// copied otherwise.
py::array ToArray(neld::tool::Picture&& picture) {
    const auto h = static_cast<py::ssize_t>(picture.height);
    const auto w = static_cast<py::ssize_t>(picture.width);
    const auto c = static_cast<py::ssize_t>(picture.channels);
    // Sharing the memory needs rows without padding. An RGB picture 5 pixels wide needs a stride
    // of 15 bytes; with a stride of 16 it goes through the copy below.
    if (picture.bits == 8 && picture.rowStride() == static_cast<size_t>(w * c)) {
        // The vector moves to the heap so that the pixel buffer can outlive this call and the
        // Picture it came from.
        auto* held = new std::vector<uint8_t>(std::move(picture.pixels));
        // The capsule becomes the array's base object: numpy keeps it alive as long as the array
        // or a view of it exists, and its destructor frees the vector. Without a base, pybind11
        // would copy the data.
        py::capsule owner(held, [](void* p) { delete static_cast<std::vector<uint8_t>*>(p); });
        return py::array_t<uint8_t>({h, w, c}, held->data(), owner);
    }
    // Generic over the element type, which is taken from the array passed in. mutable_unchecked
    // checks the number of dimensions once and does no bounds checks afterwards, so the loops must
    // stay within h, w and c. Note the swapped order: the array is indexed (y, x, k), the picture
    // is sampled (x, y, k).
    auto fill = [&](auto array) {
        auto out = array.template mutable_unchecked<3>();
        for (py::ssize_t y = 0; y < h; ++y) {
            for (py::ssize_t x = 0; x < w; ++x) {
                for (py::ssize_t k = 0; k < c; ++k) {
                    out(y, x, k) = static_cast<typename decltype(array)::value_type>(picture.sample(
                        static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<int>(k)));
                }
            }
        }
        return array;
    };
    if (picture.bits == 16) {
        return fill(py::array_t<uint16_t>({h, w, c}));
    }
    // Takes whatever depth is not 16, including 8-bit pictures whose rows are padded.
    return fill(py::array_t<uint8_t>({h, w, c}));
}

// The PNG is written under a temporary name and put in place only once complete, so a failed write
// does not leave a partial file under the target name.
void WritePngAtomically(const std::string& path, const neld::tool::Picture& picture,
                        int compression) {
    const fs::path target(path);
    const fs::path temporary = neld::tool::TemporaryNameFor(target);
    try {
        neld::tool::WritePng(temporary.string(), picture, neld::tool::PngSettings{compression});
    } catch (...) {
        // The error_code overload of remove does not throw on a failed removal, so the original
        // exception is the one that is rethrown.
        std::error_code ec;
        fs::remove(temporary, ec);
        throw;
    }
    neld::tool::CommitTemporary(temporary, target);
}

// Holds a share of the document, so an Image stays usable after Python has dropped its Document.
// The summary is its own copy.
class Image {
public:
    Image(std::shared_ptr<OpenDocument> document, ImageSummary summary)
        : document_(std::move(document)), summary_(std::move(summary)) {}

    const ImageSummary& summary() const { return summary_; }

    // What neld list says past the dictionary's fields, worked out on first asking.
    const ImageOutcome& Announcement() {
        // A failure is stored like a success, so asking again returns the same reason without
        // another attempt.
        if (!announcement_) {
            announcement_ = Decode(*document_, summary_.number, neld::tool::Depth::Announcement);
        }
        return *announcement_;
    }

    // Decodes anew on each call and keeps no pixels. The warning is replaced only after a success,
    // so it is that of the last successful decode and empty before the first.
    neld::tool::Picture Picture() {
        ImageOutcome r = Decode(*document_, summary_.number, neld::tool::Depth::Picture);
        if (!r.ok) {
            throw DecodeError(Where() + r.reason);
        }
        warning_ = r.warning;
        // The move is needed because a member of a local is not moved implicitly on return;
        // without it the pixels would be copied.
        return std::move(r.picture);
    }

    // Prefix for error messages, such as "a.pdf: page 2, image 5: ".
    std::string Where() const {
        return document_->name + ": page " + std::to_string(summary_.page) + ", image " +
               std::to_string(summary_.number) + ": ";
    }
    const std::string& warning() const { return warning_; }

private:
    std::shared_ptr<OpenDocument> document_;
    ImageSummary summary_;
    std::optional<ImageOutcome> announcement_;
    std::string warning_;
};

// os.fspath accepts strings and path objects such as pathlib.Path, and raises TypeError for
// unrelated types. Needs the GIL.
std::string PathOf(const py::object& path) {
    return py::str(py::module_::import("os").attr("fspath")(path));
}

// Bytes-like sources are read from memory; everything else is treated as a path.
std::shared_ptr<OpenDocument> Open(const py::object& source) {
    auto d = std::make_shared<OpenDocument>();
    try {
        if (py::isinstance<py::bytes>(source) || py::isinstance<py::bytearray>(source) ||
            py::isinstance<py::memoryview>(source)) {
            // Copies the contents while the GIL is held, so later changes to a bytearray cannot
            // disturb the reading. Going through the builtin handles all three types alike.
            std::string bytes = py::bytes(py::module_::import("builtins").attr("bytes")(source))
                                    .cast<std::string>();
            d->name = "(bytes)";
            std::vector<uint8_t> data(bytes.begin(), bytes.end());
            // From here on only C++ data is used. When Read throws, unwinding takes the GIL back
            // before the handlers below run.
            py::gil_scoped_release released;
            d->document = Document::Read(std::move(data), d->name);
        } else {
            std::string path = PathOf(source);
            d->name = path;
            py::gil_scoped_release released;
            d->document = Document::Open(path);
        }
    } catch (py::error_already_set&) {
        // error_already_set is itself a std::exception, so it has to be caught first; otherwise
        // the TypeError from os.fspath would turn into a DecodeError.
        throw;
    } catch (std::exception& e) {
        throw DecodeError(std::string("cannot read the document: ") + e.what());
    }
    return d;
}

py::array DecodeFile(const py::object& file) {
    const std::string path = PathOf(file);
    ImageOutcome r;
    {
        // Read outside the try, so an unreadable file surfaces as the plain RuntimeError from
        // ReadFile.
        std::vector<uint8_t> bytes = ReadFile(path);
        py::gil_scoped_release released;
        try {
            r = neld::tool::RunPrepared(neld::host::PrepareStandalone(std::move(bytes)),
                                        SharedFilter(), neld::tool::Depth::Picture);
        } catch (std::exception& e) {
            // The GIL is still released here, so the failure is only noted; the DecodeError is
            // thrown after the block, once the GIL is held again.
            r.ok = false;
            r.reason = e.what();
        }
    }
    if (!r.ok) {
        throw DecodeError(path + ": " + r.reason);
    }
    // Creates Python objects, so it has to stay outside the block that releases the GIL.
    return ToArray(std::move(r.picture));
}

// The manifest lines of one document, as neld extract writes them: the step of neld.batch.
std::string ExtractOne(const std::string& file, const std::string& name,
                       const std::string& outputDir, const std::string& clash,
                       const std::string& outputRoot, int firstPage, std::optional<int> lastPage,
                       int compression) {
    neld::tool::Source source{file, name, outputDir, clash};
    neld::tool::ExtractSettings settings{outputRoot, firstPage, lastPage, compression};
    // The arguments are C++ values by now, so the whole document can be extracted without the GIL.
    // It is taken back on return, before pybind11 converts the string.
    py::gil_scoped_release released;
    return neld::tool::ToJsonLines(neld::tool::ExtractDocument(source, settings, SharedFilter()));
}

} // namespace

// The name given here must match the file name of the extension module, since Python derives the
// init function's name from it.
PYBIND11_MODULE(_neld, m) {
    m.doc() = "The images of PDF documents, decoded by the neld filter.";
    py::register_exception<DecodeError>(m, "DecodeError", PyExc_RuntimeError);

    // No constructor is bound, so Python obtains a Document through open. The holder is a
    // shared_ptr because the Images share ownership.
    py::class_<OpenDocument, std::shared_ptr<OpenDocument>>(m, "Document")
        .def_property_readonly("name", [](const OpenDocument& d) { return d.name; })
        .def_property_readonly("page_count",
                               [](const OpenDocument& d) { return d.document->pageCount(); })
        .def_property_readonly("warnings",
                               [](const OpenDocument& d) { return d.document->warnings(); })
        .def("images", [](const std::shared_ptr<OpenDocument>& d) {
            // Each call builds new Image objects, so announcements and warnings stored in one list
            // are not seen in another.
            std::vector<std::shared_ptr<Image>> images;
            for (const auto& s : d->document->images()) {
                images.push_back(std::make_shared<Image>(d, s));
            }
            return images;
        });

    // Turns a pointer to an ImageSummary member into a getter. The value is returned by copy, and
    // the generic parameter lets one lambda serve members of different types.
    auto field = [](auto member) {
        return [member](const Image& i) { return i.summary().*member; };
    };
    py::class_<Image, std::shared_ptr<Image>>(m, "Image")
        .def_property_readonly("page", field(&ImageSummary::page))
        .def_property_readonly("number", field(&ImageSummary::number))
        .def_property_readonly("type", field(&ImageSummary::type))
        .def_property_readonly("width", field(&ImageSummary::width))
        .def_property_readonly("height", field(&ImageSummary::height))
        .def_property_readonly("colour", field(&ImageSummary::colour))
        .def_property_readonly("components", field(&ImageSummary::components))
        .def_property_readonly("bits", field(&ImageSummary::bits))
        .def_property_readonly("encoding", field(&ImageSummary::encoding))
        .def_property_readonly("mask", field(&ImageSummary::mask))
        .def_property_readonly("object", field(&ImageSummary::object))
        .def_property_readonly("filters", field(&ImageSummary::filters))
        .def_property_readonly("announced",
                               [](Image& i) -> std::optional<std::string> {
                                   // The first access to this or a neighbouring property that uses
                                   // the announcement does the work, and the others reuse it. A
                                   // failure gives None here and its reason in the failure
                                   // property.
                                   const auto& a = i.Announcement();
                                   if (!a.ok) {
                                       return std::nullopt;
                                   }
                                   return a.announced;
                               })
        .def_property_readonly("failure",
                               [](Image& i) -> std::optional<std::string> {
                                   const auto& a = i.Announcement();
                                   if (a.ok) {
                                       return std::nullopt;
                                   }
                                   return a.reason;
                               })
        .def_property_readonly("conversions", [](Image& i) { return i.Announcement().conversions; })
        .def_property_readonly("jbig2_paths", [](Image& i) { return i.Announcement().jbig2Paths; })
        .def_property_readonly("warning", &Image::warning)
        .def("decode", [](Image& i) { return ToArray(i.Picture()); })
        .def(
            "save_png",
            [](Image& i, const py::object& path, int compression) {
                std::string target = PathOf(path);
                // Outside the try because its DecodeError already carries the Where prefix; caught
                // below, it would get the prefix twice.
                neld::tool::Picture picture = i.Picture();
                // Only now, since PathOf needs the GIL and Decode releases it itself, which
                // requires it to be held on entry.
                py::gil_scoped_release released;
                try {
                    WritePngAtomically(target, picture, compression);
                } catch (std::exception& e) {
                    throw DecodeError(i.Where() + e.what());
                }
            },
            py::arg("path"), py::arg("compression") = 1)
        .def("__repr__", [](const Image& i) {
            // Built from the summary alone, so printing an Image does not decode it.
            const auto& s = i.summary();
            return "<neld.Image page " + std::to_string(s.page) + ", number " +
                   std::to_string(s.number) + ", " + std::to_string(s.width) + "x" +
                   std::to_string(s.height) + " " + s.colour + " " + s.encoding + ">";
        });

    m.def("open", &Open, py::arg("source"));
    m.def("decode_file", &DecodeFile, py::arg("path"));

    // For neld.batch: the same sources, manifest and step as neld extract.
    m.def("_find_sources", [](const std::vector<std::string>& paths) {
        std::vector<py::tuple> out;
        for (const auto& s : neld::tool::FindSources(paths)) {
            // The tuple follows the order of the first four arguments of _extract_document, so it
            // can be unpacked straight into that call.
            out.push_back(py::make_tuple(s.file.string(), s.name, s.outputDir.string(), s.clash));
        }
        return out;
    });
    // None as last_page arrives as an empty optional.
    m.def("_extract_document", &ExtractOne, py::arg("file"), py::arg("name"), py::arg("output_dir"),
          py::arg("clash"), py::arg("output_root"), py::arg("first_page") = 1,
          py::arg("last_page") = py::none(), py::arg("compression") = 1);
    m.def("_failed_document",
          [](const std::string& name, const std::string& pages, const std::string& reason) {
              neld::tool::DocumentLines lines;
              // Goes through the same ToJsonLines as a processed document, so a failed one is
              // recorded in the same format.
              lines.document = {name, pages, "failed", 0, 0, reason};
              return neld::tool::ToJsonLines(lines);
          });
    m.def("_pages", [](int firstPage, std::optional<int> lastPage) {
        // The settings object is built just for its Pages(), so the page text comes from the same
        // code that the extraction settings use.
        return neld::tool::ExtractSettings{{}, firstPage, lastPage, 1}.Pages();
    });
    // Without a bound constructor, instances come from load.
    py::class_<neld::tool::ManifestContents>(m, "_ManifestContents")
        .def_static(
            "load",
            [](const std::string& file) { return neld::tool::ManifestContents::Load(file); })
        .def("is_done", &neld::tool::ManifestContents::IsDone)
        .def("lines_except", &neld::tool::ManifestContents::LinesExcept);
    py::class_<neld::tool::ManifestWriter>(m, "_ManifestWriter")
        .def(py::init([](const std::string& file, const std::string& kept) {
            return std::make_unique<neld::tool::ManifestWriter>(file, kept);
        }))
        .def("append_text",
             [](neld::tool::ManifestWriter& w, const std::string& text) { w.AppendText(text); });
    m.def("_write_index",
          [](const std::string& outputRoot) { neld::tool::WriteIndexPage(outputRoot); });
    // Lets the Python side use the same manifest name as the C++ code instead of repeating it.
    m.attr("MANIFEST_NAME") = neld::tool::kManifestName;
}
