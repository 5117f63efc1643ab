// A scenario's workspace: the installed game and the bound updater.
#include "e2e/workspace.h"

#include <stdio.h>

#include "archive/format/layout.h"
#include "e2e/robot.h"
#include "support/message_boxes.h"

// Sets up a throwaway world for one updater scenario and takes it down again. The constructor
// empties a folder below the temporary folder, Install puts the game's folders and registry record
// in place, and BuildUpdater, BindRawPayload or UnboundUpdater puts UPDATE.exe into the workspace
// root. These three share that one path, so a workspace holds one updater at a time, and they
// report failure as an empty path. Install can move the install and data folders, so ask for their
// paths after it has run.
std::string UpdaterExe()
{
    return WindowsPath(UPDATER_EXE_PATH);
}

std::string Qz2Exe()
{
    return WindowsPath(QZ2_EXE_PATH);
}

std::string PlantedDll()
{
    std::string bytes;
    ReadFileBytes(WindowsPath(PLANTED_DLL_PATH), &bytes);
    // Stays empty when the file cannot be opened.
    return bytes;
}

std::string ScreenshotFolder()
{
    std::string folder = WindowsPath(SCREENSHOT_PATH);
    CreateDirectoryA(folder.c_str(), 0);
    return folder;
}

std::string TempFolder()
{
    char path[MAX_PATH];
    GetTempPathA(MAX_PATH, path);
    return path;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose writes out what is still buffered, so its result counts as well. It stands first so
    // that the file is closed even after a short write.
    return fclose(f) == 0 && ok;
}

bool ReadFileBytes(const std::string& path, std::string* bytes)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    // Cleared only once the file is open: if opening fails, the caller's string keeps its old
    // contents.
    bytes->clear();
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes->append(buffer, n);
    fclose(f);
    return true;
}

bool FileExists(const std::string& path)
{
    // True for folders as well as files, as only the attributes are asked for.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string CdromFolder()
{
    return WindowsPath(CDROM_PATH);
}

Workspace::Workspace(const std::string& name)
{
    root_ = TempFolder() + "e2e-" + name;
    // The scenario's name goes into the game folder too, which gives each name its own registry
    // key: "basic" uses e2e-basic and Game-basic.
    gameDir_ = "Game-" + name;
    install_ = root_ + "\\game";
    data_ = root_ + "\\data";
    // Removes what an earlier run under the same name may have left, for instance one that ended
    // before its destructor.
    RemoveTree(root_);
    CreateDirectoryA(root_.c_str(), 0);
}

Workspace::~Workspace()
{
    RegDeleteTreeA(HKEY_CURRENT_USER, ("Software\\" + Company() + "\\" + gameDir_).c_str());
    RemoveTree(root_);
    // An install folder on another drive, such as Q:\Game-basic, does not begin with root_ and was
    // not removed with it. A data folder outside the workspace is left alone, since it belongs to
    // the tests' set-up.
    if (install_.compare(0, root_.size(), root_) != 0)
        RemoveTree(install_);
}

void Workspace::Install(const InstalledGame& game)
{
    // Both folder choices come before anything is created, because the folders, SETUP.INI and the
    // registry values below all use them.
    if (game.UnreadableData)
        data_ = WindowsPath(UNREADABLE_DATA_PATH);
    if (!game.Drive.empty()) {
        install_ = game.Drive + "\\" + gameDir_;
        RemoveTree(install_);
    }
    CreateDirectoryA(InstallFolder().c_str(), 0);
    CreateDirectoryA(DataFolder().c_str(), 0);
    std::string setup = InstallFolder() + "\\SETUP.INI";
    if (game.SetupIniIsFolder)
        CreateDirectoryA(setup.c_str(), 0);
    else if (!game.SetupIni.empty())
        WriteFileBytes(setup, Utf8ToAnsi(game.SetupIni));
    // An unregistered game still has its folders and SETUP.INI; only the registry record is left
    // out.
    if (!game.Registered)
        return;
    HKEY key;
    std::string path = "Software\\" + Company() + "\\" + gameDir_;
    RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, 0, 0, KEY_WRITE, 0, &key, 0);
    std::string inst = InstallFolder();
    // The size of a REG_SZ value includes the terminating zero, hence the + 1.
    RegSetValueExA(key, "InstPath", 0, REG_SZ, (const BYTE*)inst.c_str(), (DWORD)inst.size() + 1);
    if (game.HasDataPath) {
        std::string data = DataFolder();
        RegSetValueExA(key, "DataPath", 0, REG_SZ, (const BYTE*)data.c_str(), (DWORD)data.size() + 1);
    }
    if (game.HasInstMode)
        RegSetValueExA(key, "InstMode", 0, REG_DWORD, (const BYTE*)&game.InstMode, 4);
    RegCloseKey(key);
}

namespace {

// Changes the middle byte of the named entry's stored bytes in an archive
// image. The directory is read with the format's own layout code.
bool DamageEntry(std::string* image, const std::string& name)
{
    if (image->size() < ArchiveHeaderSize)
        return false;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&(*image)[0]);
    const ArchiveHeader* header = reinterpret_cast<const ArchiveHeader*>(bytes);
    uint32_t flags = HeaderFlags(header), count = HeaderEntryCount(header), offset = HeaderDirectoryOffset(header);
    uint32_t size = (uint32_t)image->size();
    // At least one element, so that data() points at real storage even for an empty directory.
    std::vector<ArchiveEntry> entries(count ? count : 1);
    std::vector<unsigned char> stored;
    if (flags & ArchiveFlagCompressed) {
        uint32_t length;
        if (!CompressedDirectoryLength(offset, size, &length))
            return false;
        // A compressed directory is taken from its offset to the end of the image; a plain one has
        // a length known from the entry count.
        stored.assign(bytes + offset, bytes + size);
    } else {
        if (!PlainDirectoryFits(offset, count, size))
            return false;
        stored.assign(bytes + offset, bytes + offset + (size_t)count * ArchiveEntrySize);
    }
    if (!DecodeDirectory(flags, count, stored.data(), (uint32_t)stored.size(), entries.data()))
        return false;
    // Stored data is located by walking the entries in directory order, starting right after the
    // header; each entry's stored size leads to the next one's data.
    uint64_t data = ArchiveHeaderSize;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t storedSize = EntryStoredSize(&entries[i]);
        if (name == entries[i].Name && storedSize > 0 && data + storedSize <= size) {
            // Flipping one bit always changes the byte and keeps the image's size. With data at
            // 100 and 7 stored bytes, byte 103 changes.
            bytes[data + storedSize / 2] ^= 0x20;
            return true;
        }
        data = NextDataOffset(data, storedSize);
    }
    return false;
}

} // namespace

std::string Workspace::BuildUpdater(const std::vector<PayloadFile>& files, const std::vector<std::string>& packOptions,
                                    const std::string& damage, bool bySystem)
{
    std::string staging = root_ + "\\payload";
    CreateDirectoryA(staging.c_str(), 0);
    // Scenarios give the updater scripts with the faults it must handle:
    // pack's own check of the script is not asked.
    std::string arguments = "pack --no-check";
    for (const std::string& o : packOptions)
        arguments += " " + o;
    arguments += " -o \"" + root_ + "\\payload.qz2\"";
    for (const PayloadFile& f : files) {
        std::string path = staging + "\\" + Utf8ToAnsi(f.Name);
        // A file without a time of its own gets a fixed one, so the archive does not depend on
        // when the test runs.
        if (!WriteFileBytes(path, f.Contents) || !SetAllTimes(path, f.Time ? f.Time : 132223104000000000ULL)) {
            fprintf(stderr, "cannot write %s (error %lu)\n", path.c_str(), GetLastError());
            return "";
        }
        arguments += " \"" + path + "\"";
    }
    int code = RunProgram(Qz2Exe(), arguments);
    if (code != 0) {
        fprintf(stderr, "qz2 %s: exit code %d\n", arguments.c_str(), code);
        return "";
    }
    if (bySystem) {
        std::string image;
        // Returns before the damage step below, so damage has no effect on an updater bound this
        // way.
        return ReadFileBytes(root_ + "\\payload.qz2", &image) ? BindRawPayload(image) : "";
    }
    std::string exe = root_ + "\\UPDATE.exe";
    std::string bind = "bind --stub \"" + UpdaterExe() + "\" --payload \"" + root_ + "\\payload.qz2\" -o \"" + exe + "\"";
    code = RunProgram(Qz2Exe(), bind);
    if (code != 0) {
        fprintf(stderr, "qz2 %s: exit code %d\n", bind.c_str(), code);
        return "";
    }
    // qz2 binds sound archives only: the damage is done to the bound patch,
    // in the payload that it holds.
    if (!damage.empty()) {
        std::string image, damaged, patch;
        size_t at;
        // The conditions run in order: damaged starts as a copy, which leaves image intact as the
        // pattern to search for in the patch. This relies on the patch holding the archive byte
        // for byte. Both have the same length, so nothing else in the executable moves.
        if (!ReadFileBytes(root_ + "\\payload.qz2", &image) || !ReadFileBytes(exe, &patch) ||
            !DamageEntry(&(damaged = image), damage) || (at = patch.find(image)) == std::string::npos ||
            !WriteFileBytes(exe, patch.replace(at, image.size(), damaged))) {
            fprintf(stderr, "cannot damage the entry %s\n", damage.c_str());
            return "";
        }
    }
    return exe;
}

std::string Workspace::BindRawPayload(const std::string& bytes)
{
    std::string exe = root_ + "\\UPDATE.exe";
    if (!CopyFileA(UpdaterExe().c_str(), exe.c_str(), FALSE))
        return "";
    HANDLE update = BeginUpdateResourceA(exe.c_str(), FALSE);
    if (!update)
        return "";
    UpdateResourceA(update, "UPDATE", MAKEINTRESOURCEA(102), MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT),
                    (void*)bytes.data(), (DWORD)bytes.size());
    // The resource is written to the file only here; FALSE means keep the changes, not discard
    // them.
    return EndUpdateResourceA(update, FALSE) ? exe : "";
}

std::string Workspace::UnboundUpdater()
{
    std::string exe = root_ + "\\UPDATE.exe";
    return CopyFileA(UpdaterExe().c_str(), exe.c_str(), FALSE) ? exe : "";
}
