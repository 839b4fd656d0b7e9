#include "runtime/PrecompiledExports.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "Fixtures.h"
#include "core/Error.h"
#include "core/File.h"
#include "runtime/ElfImage.h"
#include "runtime/Runtime.h"
#include "runtime/RuntimeError.h"
#include "runtime/SignedImage.h"

namespace {

namespace fs = std::filesystem;

std::string LibraryOf(const char* module) {
    const auto* found = runtime::Runtime::Instance().FindModule(module);
    return found ? found->Location() : std::string();
}

class PrecompiledExportsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("precompiled-exports-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        core_ = LibraryOf("aot_core");
        engine_ = LibraryOf("aot_engine");
        ASSERT_FALSE(core_.empty());
        ASSERT_FALSE(engine_.empty());
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string Copy(const std::string& from, const char* name) {
        const auto to = (folder_ / name).string();
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return to;
    }

    fs::path folder_;
    std::string core_, engine_;
};

// What was read ahead stands only for the file it was read from.
TEST_F(PrecompiledExportsTest, AFileChangedSinceTheReadAheadIsReadAgain) {
    const auto coreExports = runtime::PrecompiledExports::Read(core_).names;
    const auto engineExports = runtime::PrecompiledExports::Read(engine_).names;
    ASSERT_NE(coreExports, engineExports);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;  // empty: left as it was
        const std::vector<std::string>* expected;
    };
    const Case cases[] = {
        {"unchanged", nullptr, &coreExports},
        {"replaced by another file",
         [&](const std::string& path) {
             const auto other = Copy(engine_, "other.so");
             fs::rename(other, path);
         },
         &engineExports},
        {"rewritten in place",
         [&](const std::string& path) {
             const auto bytes = core::File::ReadAllBytes(engine_);
             core::File::WriteAllBytes(
                 path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
         },
         &engineExports},
    };
    for (const Case& c : cases) {
        const auto path = Copy(core_, "lib.so");
        runtime::PrecompiledExports exports({path});
        exports.Join();
        if (c.change)
            c.change(path);
        EXPECT_EQ(exports.Take(path), *c.expected) << c.what;
    }
}

TEST_F(PrecompiledExportsTest, FilesItCannotReadGiveTheReadersErrors) {
    const auto missing = (folder_ / "missing.so").string();
    const auto text = (folder_ / "text.so").string();
    core::File::WriteAllBytes(text, "not a library");
    const auto listed = Copy(core_, "listed.so");
    runtime::PrecompiledExports exports({missing, text, listed});
    exports.Join();
    EXPECT_THROW(exports.Take(missing), core::IoError);
    EXPECT_THROW(exports.Take(text), runtime::BadImageError);
    // One it was not asked to read ahead is read when asked for.
    EXPECT_EQ(exports.Take(engine_), runtime::PrecompiledExports::Read(engine_).names);
    // A listed file gone after the read-ahead is not answered from it.
    fs::remove(listed);
    EXPECT_THROW(exports.Take(listed), core::IoError);
}

// The tables Parse judges, each damaged in a module's own bytes.
TEST(ElfImage, DamagedSymbolAndDynamicTablesAreRefused) {
    const auto signedBytes = fixtures::Read("modules/sentinel/Sentinel.dll");
    const auto payload = runtime::SignedImage::Parse(signedBytes).payload();
    const fixtures::Bytes good(payload.begin(), payload.end());
    ASSERT_NO_THROW(runtime::ElfImage::Parse(good));

    auto header = [](fixtures::Bytes& b) { return reinterpret_cast<Elf64_Ehdr*>(b.data()); };
    auto section = [&](fixtures::Bytes& b, std::uint32_t type) -> Elf64_Shdr* {
        auto* h = header(b);
        for (std::uint16_t i = 0; i < h->e_shnum; ++i) {
            auto* sh = reinterpret_cast<Elf64_Shdr*>(b.data() + h->e_shoff) + i;
            if (sh->sh_type == type)
                return sh;
        }
        return nullptr;
    };
    auto linked = [&](fixtures::Bytes& b, Elf64_Shdr* sh) {
        return reinterpret_cast<Elf64_Shdr*>(b.data() + header(b)->e_shoff) + sh->sh_link;
    };
    // The exported symbol whose name comes last in the string table.
    auto lastExport = [&](fixtures::Bytes& b) -> Elf64_Sym* {
        auto* symtab = section(b, SHT_DYNSYM);
        auto* syms = reinterpret_cast<Elf64_Sym*>(b.data() + symtab->sh_offset);
        Elf64_Sym* last = nullptr;
        for (std::size_t i = 1; i < symtab->sh_size / sizeof(Elf64_Sym); ++i)
            if (syms[i].st_shndx != SHN_UNDEF && syms[i].st_name != 0 &&
                ELF64_ST_BIND(syms[i].st_info) == STB_GLOBAL &&
                (!last || syms[i].st_name > last->st_name))
                last = &syms[i];
        return last;
    };
    auto firstNeeded = [&](fixtures::Bytes& b) -> Elf64_Dyn* {
        auto* dynamic = section(b, SHT_DYNAMIC);
        auto* entries = reinterpret_cast<Elf64_Dyn*>(b.data() + dynamic->sh_offset);
        for (std::size_t i = 0; i < dynamic->sh_size / sizeof(Elf64_Dyn); ++i)
            if (entries[i].d_tag == DT_NEEDED)
                return &entries[i];
        return nullptr;
    };
    struct Case {
        const char* what;
        std::function<void(fixtures::Bytes&)> damage;
        const char* message;
    };
    const Case cases[] = {
        {"symbol table linked to no section",
         [&](fixtures::Bytes& b) { section(b, SHT_DYNSYM)->sh_link = header(b)->e_shnum; },
         "bad dynamic symbol table"},
        {"symbol table past the end",
         [&](fixtures::Bytes& b) { section(b, SHT_DYNSYM)->sh_size = b.size(); },
         "bad dynamic symbol table"},
        {"symbol name past its table",
         [&](fixtures::Bytes& b) { lastExport(b)->st_name = 0x7fffffff; },
         "a symbol name lies outside its table"},
        {"symbol name cut off by its table's end",
         [&](fixtures::Bytes& b) {
             const auto at = lastExport(b)->st_name;
             linked(b, section(b, SHT_DYNSYM))->sh_size = at + 1;
         },
         "an unterminated symbol name"},
        {"dynamic entries of another size",
         [&](fixtures::Bytes& b) { section(b, SHT_DYNAMIC)->sh_entsize = 8; },
         "bad dynamic section"},
        {"needed library named past its table",
         [&](fixtures::Bytes& b) { firstNeeded(b)->d_un.d_val = 0x7fffffff; },
         "a library name lies outside its table"},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        c.damage(bytes);
        try {
            (void)runtime::ElfImage::Parse(bytes);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const runtime::BadImageError& e) {
            EXPECT_NE(e.message().find(c.message), std::string::npos)
                << c.what << ": " << e.message();
        }
    }
}

}  // namespace
