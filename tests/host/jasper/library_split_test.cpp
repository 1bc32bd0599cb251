// The host library decodes everything but JPEG 2000 without OpenJPEG and Little CMS in the
// process: they come with its JPEG 2000 half, loaded the first time it is needed.
#include <elf.h>
#include <link.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The DT_NEEDED entries of the loaded object whose file name contains `library`.
std::vector<std::string> NeededBy(const std::string& library) {
    struct Search {
        const std::string& library;
        std::vector<std::string> needed;
        bool found = false;
    } search{library, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& s = *static_cast<Search*>(data);
            if (info->dlpi_name == nullptr ||
                std::string(info->dlpi_name).find(s.library) == std::string::npos) {
                return 0;
            }
            s.found = true;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) {
                    continue;
                }
                const auto* dynamic = reinterpret_cast<const ElfW(Dyn)*>(
                    info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
                // The loader has relocated the string table's address in place.
                const char* strings = nullptr;
                for (const auto* d = dynamic; d->d_tag != DT_NULL; ++d) {
                    if (d->d_tag == DT_STRTAB) {
                        strings = reinterpret_cast<const char*>(d->d_un.d_ptr);
                    }
                }
                for (const auto* d = dynamic; strings != nullptr && d->d_tag != DT_NULL; ++d) {
                    if (d->d_tag == DT_NEEDED) {
                        s.needed.emplace_back(strings + d->d_un.d_val);
                    }
                }
            }
            return 1;
        },
        &search);
    EXPECT_TRUE(search.found) << library << " is not loaded";
    return search.needed;
}

TEST(Jpeg2000Library, HostLibraryNeedsNeitherOpenJpegNorLittleCms) {
    const std::vector<std::string> needed = NeededBy("libneldhost.so");
    ASSERT_FALSE(needed.empty());
    for (const std::string& name : needed) {
        EXPECT_EQ(name.find("openjp2"), std::string::npos) << name;
        EXPECT_EQ(name.find("lcms2"), std::string::npos) << name;
    }
}

} // namespace
