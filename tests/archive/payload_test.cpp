// The payload resource: an executable bound with qz2 bind finds its archive
// through LocatePayload, as one bound by the system's resource functions
// does; bind replaces a payload and refuses what would not work; qz2 reads
// the payload of a real executable back.
#include <string.h>

#include <map>
#include <tuple>

#include "archive/archive_fixture.h"
#include "support/programs.h"
#include "startup/system_functions.h"
#include "startup/updater_state.h"

#include <imagehlp.h>

namespace {

class PayloadTest : public ArchiveTest {
protected:
    void SetUp() override
    {
        ArchiveTest::SetUp();
        stub_ = WindowsPath(PAYLOAD_STUB_PATH);
        qz2_ = WindowsPath(QZ2_EXE_PATH);
    }
    std::string Payload(const std::string& name, const std::vector<FixtureEntry>& entries, uint32_t flags)
    {
        std::string path = Path(name);
        EXPECT_TRUE(WriteBytes(path, BuildImage(entries, flags)));
        return path;
    }
    int Bind(const std::string& stub, const std::string& payload, const std::string& output)
    {
        return RunProgram(qz2_, "bind --stub " + Quoted(stub) + " --payload " + Quoted(payload) + " -o " +
                                    Quoted(output));
    }
    std::string stub_, qz2_;
};

std::vector<FixtureEntry> Entries(const std::string& text)
{
    std::vector<FixtureEntry> e(2);
    e[0].Name = "UPDATE.INI";
    e[0].Contents = TextBytes("[SETUP]\r\n");
    e[1].Name = "\x83\x66\x81\x5B\x83\x5E.txt";      // "データ.txt"
    e[1].Contents = TextBytes(text);
    e[1].Compress = e[1].Scramble = true;
    return e;
}

TEST_F(PayloadTest, BoundExecutableFindsItsPayload)
{
    std::string bound = Path("PATCH.exe");
    ASSERT_EQ(0, Bind(stub_, Payload("a.qz2", Entries("first payload, first payload"), 3), bound));
    std::string target = Path("out.txt");
    ASSERT_EQ(0, RunProgram(bound, Quoted("\x83\x66\x81\x5B\x83\x5E.TXT") + " " + Quoted(target)));
    uint64_t created, accessed, written;
    ASSERT_TRUE(FileTimes(target, &created, &accessed, &written));
    EXPECT_EQ(FixtureTime, written);
    EXPECT_EQ(TextBytes("first payload, first payload"), ReadBytes(target));

    // Bound again: the new payload replaces the old one.
    std::string rebound = Path("PATCH2.exe");
    ASSERT_EQ(0, Bind(bound, Payload("b.qz2", Entries("second"), 1), rebound));
    ASSERT_EQ(0, RunProgram(rebound, Quoted("\x83\x66\x81\x5B\x83\x5E.txt") + " " + Quoted(target)));
    EXPECT_EQ(TextBytes("second"), ReadBytes(target));
}

// Every resource of an executable as the system's loader finds it: (type,
// name, language) and the bytes.
typedef std::map<std::tuple<std::string, std::string, WORD>, Bytes> ResourceMap;

std::string ResourceKey(LPCSTR key)
{
    return IS_INTRESOURCE(key) ? "#" + std::to_string((unsigned)(ULONG_PTR)key) : std::string(key);
}

BOOL CALLBACK AddLanguage(HMODULE module, LPCSTR type, LPCSTR name, WORD language, LONG_PTR found)
{
    HRSRC r = FindResourceExA(module, type, name, language);
    const unsigned char* data = r ? (const unsigned char*)LockResource(LoadResource(module, r)) : 0;
    Bytes bytes = data ? Bytes(data, data + SizeofResource(module, r)) : Bytes{ 'n', 'o', 'n', 'e' };
    (*(ResourceMap*)found)[std::make_tuple(ResourceKey(type), ResourceKey(name), language)] = bytes;
    return TRUE;
}

BOOL CALLBACK AddName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR found)
{
    return EnumResourceLanguagesA(module, type, name, AddLanguage, found) || TRUE;
}

BOOL CALLBACK AddType(HMODULE module, LPSTR type, LONG_PTR found)
{
    return EnumResourceNamesA(module, type, AddName, found) || TRUE;
}

ResourceMap LoadedResources(const std::string& path)
{
    ResourceMap found;
    HMODULE module = LoadLibraryExA(path.c_str(), 0, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(nullptr, module) << path;
    if (module) {
        EnumResourceTypesA(module, AddType, (LONG_PTR)&found);
        FreeLibrary(module);
    }
    return found;
}

// The system's way: a copy of the stub, its payload added by
// UpdateResource.
bool BindBySystem(const std::string& stub, const std::string& payload, const std::string& output)
{
    Bytes archive = ReadBytes(payload);
    if (!CopyFileA(stub.c_str(), output.c_str(), FALSE))
        return false;
    HANDLE update = BeginUpdateResourceA(output.c_str(), FALSE);
    return update &&
           UpdateResourceA(update, "UPDATE", MAKEINTRESOURCEA(102), 1041, archive.data(), (DWORD)archive.size()) &&
           EndUpdateResourceA(update, FALSE);
}

// The same payload bound by qz2 and by the system's resource functions:
// both executables find it and write the same entries; the loader sees the
// same resources in both, the stub's own among them; qz2's copy carries the
// checksum that the system computes for it. The stubs: the test stub, with
// resources of its own, and the updater.
TEST_F(PayloadTest, BoundByQz2AsByTheSystem)
{
    std::string payload = Payload("a.qz2", Entries("the same payload, both ways"), 3);
    struct {
        std::string stub;
        bool runs;
    } stubs[] = { { stub_, true }, { WindowsPath(UPDATER_EXE_PATH), false } };
    for (const auto& s : stubs) {
        SCOPED_TRACE(s.stub);
        std::string byQz2 = Path("QZ2.exe"), bySystem = Path("SYSTEM.exe");
        ASSERT_EQ(0, Bind(s.stub, payload, byQz2));
        ASSERT_TRUE(BindBySystem(s.stub, payload, bySystem));

        struct {
            const char* name;
            Bytes contents;
        } entries[] = { { "UPDATE.INI", TextBytes("[SETUP]\r\n") },
                        { "\x83\x66\x81\x5B\x83\x5E.txt", TextBytes("the same payload, both ways") } };
        for (const std::string& exe : { byQz2, bySystem }) {
            for (const auto& e : entries) {
                if (!s.runs)
                    break;
                std::string target = Path("out.txt");
                DeleteFileA(target.c_str());
                ASSERT_EQ(0, RunProgram(exe, Quoted(e.name) + " " + Quoted(target))) << exe << " " << e.name;
                EXPECT_EQ(e.contents, ReadBytes(target)) << exe;
            }
        }

        ResourceMap stub = LoadedResources(s.stub), qz2 = LoadedResources(byQz2), system = LoadedResources(bySystem);
        EXPECT_GE(stub.size(), 3u);
        EXPECT_EQ(system, qz2);
        EXPECT_EQ(ReadBytes(payload), qz2[std::make_tuple(std::string("UPDATE"), std::string("#102"), (WORD)1041)]);
        for (const auto& r : stub)
            EXPECT_EQ(r.second, qz2[r.first]) << std::get<0>(r.first) << " " << std::get<1>(r.first);
        EXPECT_EQ(stub.size() + 1, qz2.size());

        HANDLE file = CreateFileA(byQz2.c_str(), GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        HANDLE mapping = CreateFileMappingA(file, 0, PAGE_READONLY, 0, 0, 0);
        void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        ASSERT_NE(nullptr, view);
        DWORD stored = 0, computed = 0;
        EXPECT_NE(nullptr, CheckSumMappedFile(view, GetFileSize(file, 0), &stored, &computed));
        EXPECT_NE(0u, stored);
        EXPECT_EQ(computed, stored);
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        CloseHandle(file);
    }
}

TEST_F(PayloadTest, WithoutPayloadTheStubFindsNone)
{
    EXPECT_EQ(2, RunProgram(stub_, ""));
}

// A payload in another language goes: the executable carries one payload,
// the Japanese one.
TEST_F(PayloadTest, BindReplacesPayloadsOfEveryLanguage)
{
    std::string stub = Path("stub.exe");
    ASSERT_TRUE(CopyFileA(stub_.c_str(), stub.c_str(), FALSE));
    Bytes old = BuildImage(Entries("english"), 0);
    HANDLE update = BeginUpdateResourceA(stub.c_str(), FALSE);
    ASSERT_NE(nullptr, update);
    ASSERT_TRUE(UpdateResourceA(update, "UPDATE", MAKEINTRESOURCEA(102), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                old.data(), (DWORD)old.size()));
    ASSERT_TRUE(EndUpdateResourceA(update, FALSE));

    std::string bound = Path("PATCH.exe");
    ASSERT_EQ(0, Bind(stub, Payload("a.qz2", Entries("japanese"), 0), bound));
    HMODULE image = LoadLibraryExA(bound.c_str(), 0, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(nullptr, FindResourceExA(image, "UPDATE", MAKEINTRESOURCEA(102), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)));
    EXPECT_NE(nullptr, FindResourceExA(image, "UPDATE", MAKEINTRESOURCEA(102), 1041));
    FreeLibrary(image);
    std::string target = Path("out.txt");
    ASSERT_EQ(0, RunProgram(bound, Quoted("\x83\x66\x81\x5B\x83\x5E.txt") + " " + Quoted(target)));
    EXPECT_EQ(TextBytes("japanese"), ReadBytes(target));
}

// qz2 reads the payload of a real executable: list, verify, extract.
TEST_F(PayloadTest, Qz2ReadsTheBoundExecutable)
{
    std::string bound = Path("PATCH.exe");
    ASSERT_EQ(0, Bind(stub_, Payload("a.qz2", Entries("contents"), 2), bound));
    EXPECT_EQ(0, RunProgram(qz2_, "verify " + Quoted(bound)));
    EXPECT_EQ(0, RunProgram(qz2_, "list " + Quoted(bound)));
    std::string out = Path("out");
    ASSERT_EQ(0, RunProgram(qz2_, "extract " + Quoted(bound) + " -C " + Quoted(out)));
    EXPECT_EQ(TextBytes("contents"), ReadBytes(out + "\\\x83\x66\x81\x5B\x83\x5E.txt"));
    EXPECT_EQ(TextBytes("[SETUP]\r\n"), ReadBytes(out + "\\UPDATE.INI"));
}

// Refusals leave no output behind: a stub with its symbol table, a damaged
// payload, a payload that is an executable.
TEST_F(PayloadTest, BindRefusals)
{
    std::string good = Payload("a.qz2", Entries("x"), 0);
    Bytes damaged = BuildImage(Entries("x"), 0);
    damaged.resize(damaged.size() - 1);
    ASSERT_TRUE(WriteBytes(Path("damaged.qz2"), damaged));
    std::string bound = Path("PATCH.exe");
    ASSERT_EQ(0, Bind(stub_, good, bound));
    struct Case {
        const char* label;
        std::string stub, payload;
    } cases[] = {
        { "stub not stripped", WindowsPath(UNSTRIPPED_PATH), good },
        { "damaged payload", stub_, Path("damaged.qz2") },
        { "executable as payload", stub_, bound },
        { "missing stub", Path("none.exe"), good },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(1, Bind(c.stub, c.payload, Path("out.exe"))) << c.label;
        EXPECT_FALSE(FileExists(Path("out.exe"))) << c.label;
    }
    EXPECT_EQ((std::vector<std::string>{ "PATCH.exe", "a.qz2", "damaged.qz2" }), FolderNames(folder_));
}

// In the test program itself: no resource, and resource functions that
// cannot be bound, both end as no payload.
TEST_F(PayloadTest, LocatePayloadFailsQuietly)
{
    PayloadImage image = { 0, 0 };
    UpdaterInstance = GetModuleHandleA(0);
    EXPECT_EQ(0, LocatePayload(&image));
    EXPECT_EQ(nullptr, image.Address);

    FunctionRecipe recipes[SystemFunctionCount];
    memcpy(recipes, DefaultFunctionRecipes, sizeof recipes);
    recipes[BoundAtStartCount + 2].Pieces[0] = "Unload";       // "UnloadResource" does not exist
    FunctionRecipes = recipes;
    EXPECT_EQ(0, LocatePayload(&image));
    FunctionRecipes = DefaultFunctionRecipes;
    EXPECT_EQ(nullptr, image.Address);
}

} // namespace
