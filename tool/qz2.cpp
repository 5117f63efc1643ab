// qz2, the publisher's tool for the updater's archive format. Each command is
// a row of the table below and a function declared in tool/command.h.
#include <stdio.h>
#include <string.h>

#include <exception>
#include <new>
#include <string>

#include "build_info.h"
#include "tool/command.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <vector>
#endif

namespace {

// A row is filled by position: name, synopsis, summary, details, function. The order of the rows
// is the order of the printed list. PrintHelp adds the full stop after a summary but no line end
// after the details, so each details text ends with its own line break. "help", "--help", "-h",
// "version" and "--version" cannot serve as names here, because Run answers those words before it
// searches the table.
const Command Commands[] = {
    { "compress", "[--level fast|default|max] IN OUT", "compress a file into one raw stream",
      "Writes the stream only: no header and no size. Keep the input's size;\n"
      "'expand' needs it. --level: fast (quickest), default (near the smallest),\n"
      "max (the smallest stream the format can hold; slow).\n",
      CompressCommand },
    { "expand", "--size N IN OUT", "expand a raw stream into exactly N bytes",
      "Fails, and writes nothing, when the stream is invalid, does not come to\n"
      "exactly N bytes, or has bytes after its end.\n",
      ExpandCommand },
    { "pack", "[OPTIONS] -o OUT.qz2 FILE_OR_FOLDER...", "build an archive from files (a folder adds the files inside it)",
      "Each file becomes an entry named by its file name in code page 932 (Shift-JIS),\n"
      "stamped with its last-write time. Names that code page 932 cannot hold,\n"
      "names of 260 bytes or more, names that Windows files cannot have, and two\n"
      "names equal without regard to case are refused; names that leave less than\n"
      "100 bytes of a Windows path for the player's install folder are warned about.\n"
      "A SHA-256 digest of the directory and of every entry is recorded. A script or\n"
      "agreement text in UTF-8 is refused where code page 932 cannot hold a character,\n"
      "with the line named. Options:\n"
      "  --compress              compress each entry where that makes it smaller (default)\n"
      "  --level fast|default|max  how hard to compress (as for 'compress'; default: default)\n"
      "  --store                 store the entries as they are\n"
      "  --scramble              scramble the entries\n"
      "  --compressed-directory  compress the directory (default)\n"
      "  --plain-directory       leave the directory uncompressed\n"
      "  --scramble-directory    scramble the directory\n"
      "  --utf8-texts            UPDATE.INI and the agreement texts it names are UTF-8:\n"
      "                          store them in code page 932 (those that start with a\n"
      "                          UTF-8 byte-order mark are converted without this)\n"
      "  --no-check              pack even when the update script has errors (see 'check')\n"
      "  --follow-links          pack what symbolic links in a folder lead to also when\n"
      "                          that lies outside the folder (refused without it)\n"
      "The update script is checked as 'check' checks it: errors refuse the pack. A\n"
      "file that changes while it is read is read again once, then refused. An archive\n"
      "holds at most 65536 entries.\n",
      PackCommand },
    { "check", "[--utf8-texts] [--follow-links] PATCH.qz2|PATCH.exe|FOLDER", "find what the updater would refuse or trip on in an update",
      "Reads UPDATE.INI as the updater reads it and reports, with its line numbers:\n"
      "a [SETUP] key it needs missing; UpdateFile and CopyFile items too long for a\n"
      "path, bad disc numbers and install-mode characters; files the archive lacks\n"
      "(also names that differ in a way the look-up does not forgive); entries that\n"
      "write the same file; keys after a gap in the numbering or beyond 15, which\n"
      "are never read; text that is not code page 932, or starts with a UTF-8 mark;\n"
      "a missing agreement text. A folder is checked as 'pack' would pack it.\n"
      "Exit code 1 when there is an error; warnings alone give 0.\n",
      CheckCommand },
    { "list", "ARCHIVE", "list the entries of an archive or of a bound updater",
      "One line an entry: expanded and stored size, ratio, form (C compressed,\n"
      "S scrambled), last-write time in UTC and name (UTF-8).\n",
      ListCommand },
    { "extract", "ARCHIVE [-C DIR] [--old OLD_GAME_DIR] [NAME...]",
      "write entries (all, or those named) as files with their times",
      "Names are found as the updater finds them, without regard to case. Every\n"
      "entry is read and checked (against its digest too) before the first file\n"
      "is written, and the files must fit on the drive of DIR together. Files\n"
      "that are deltas are made from their old version in OLD_GAME_DIR (found by\n"
      "the script's path), and checked against the new file's SHA-256; without\n"
      "--old they are passed over. Each file goes through a temporary file, and\n"
      "none is put in place unless all came out right: a failure writes nothing.\n",
      ExtractCommand },
    { "verify", "ARCHIVE [--old OLD_GAME_DIR]", "check an archive: header, bounds, digests, names, every entry expanded",
      "Exit code 0 only when the header and directory match their digest, and every\n"
      "entry matches its digest, expands to exactly its size and has a name that\n"
      "extract takes. Archives written without digests are checked for the rest.\n"
      "A delta's form is checked, not what it makes, which needs the old file:\n"
      "with --old, each file's delta is applied to its old file in OLD_GAME_DIR,\n"
      "found as extract --old finds it, and what it makes checked against the new\n"
      "file's SHA-256, with nothing written; exit code 1, naming the entries, when\n"
      "it is not the new file or the old file is missing or of another version\n"
      "(unless the archive holds the whole file too).\n",
      VerifyCommand },
    { "bind", "--stub UPDATE.exe --payload PATCH.qz2 -o PATCH.exe [--force]", "make an updater that carries an archive",
      "Writes a copy of the stub with the archive as its resource \"UPDATE\" 102,\n"
      "language Japanese (1041), replacing any payload there; the stub's other\n"
      "resources stay. The stub (PE32 or PE32+) must be stripped. A signed stub\n"
      "loses its certificate table (binding breaks a signature): sign the bound\n"
      "file afterwards. A payload larger than the 32-bit updater can map (the\n"
      "limit is named) is refused for a PE32 stub: such a patch would not start;\n"
      "--force binds it all the same.\n",
      BindCommand },
    { "make-patch", "--old OLD_DIR [--old OLD_DIR...] --new NEW_DIR --setup SETUP.TXT -o PATCH.exe [--stub UPDATE.exe]\n"
      "    [--no-delta] [--full-fallback] [--level fast|default|max] [--follow-links] [--force]",
      "make a patch from two versions of a game folder",
      "Compares the two folders and their subfolders by content and writes an update\n"
      "script UPDATE.INI that lists the new and changed files by their paths from the\n"
      "game folder (code page 932, CRLF). Its [SETUP] comes from SETUP.TXT: Key=Value\n"
      "lines in UTF-8 or code page 932, an optional [SETUP] line, blank lines and ;\n"
      "comments; CompanyName, GameTitle, GameClass and GameDir are required, and\n"
      "GameTitleA, UpdaterVersion, UpdaterTitle, UpdateMessage,\n"
      "ModeTextUpdateOrInstall, AgreementText and AgreementTitle (files beside\n"
      "SETUP.TXT, packed with the patch) may be given, as may RequiredDiskSpace (by\n"
      "default the size of the files) and OverwriteOnly for [UPDATE]. The files and\n"
      "the script are packed and bound to the stub (by default UPDATE.exe beside\n"
      "qz2); with -o NAME.qz2 only the archive is written. Refused, with nothing\n"
      "written: more than 16 new and changed files, two of the same name in different\n"
      "folders, names that code page 932 cannot hold, paths of more than 259 bytes,\n"
      "new files in folders that the old version lacks (the updater creates no\n"
      "folders), and two equal versions; and, as bind refuses it, a payload larger\n"
      "than the 32-bit updater can map (--force binds it all the same). Files removed\n"
      "in the new version are warned about: a patch cannot delete files. Symbolic\n"
      "links in the new version that lead outside it are refused, naming the link and\n"
      "its target (--follow-links packs what they lead to); links to a folder that\n"
      "holds them are refused either way.\n"
      "A changed file goes as a delta from each distinct old content (--old may be\n"
      "given up to 10 times, one per released version) where the deltas together\n"
      "are smaller than its whole entry, and whole otherwise; --no-delta packs every\n"
      "file whole, --full-fallback also packs the whole entry beside the deltas for\n"
      "players whose file matches no old version. The report shows each file as new\n"
      "or changed, a delta's size beside the whole size, and the total saved.\n",
      MakePatchCommand },
    { "apply", "PATCH.exe|PATCH.qz2 --game DIR [--data DIR] [--install-mode N] [--dry-run]",
      "carry out a patch on a game folder here, as the updater would",
      "Plans each UpdateFile entry of the install mode (--install-mode, default 0)\n"
      "as the updater plans it, over the game folder (--game) and the player's data\n"
      "folder (--data, needed when the script writes data files), and prints each\n"
      "file's action: patch (from which old version), write (the whole entry), leave\n"
      "(already new, or later under mode u), skip, keep data, or where the updater\n"
      "would fail or stop. Names are found as Windows finds them, without regard to\n"
      "case. As the updater, it checks every entry it may read against its digest,\n"
      "each old file's SHA-256 and each delta before the first write, and writes\n"
      "each file beside its target before moving it into place with the entry's\n"
      "time. Where the updater would stop or fail, nothing is changed and the exit\n"
      "code is 1, naming the files. --dry-run prints the plan and changes nothing.\n"
      "Left out, as they need the player's machine: the install record in the\n"
      "registry and the installer's settings (the folders are given instead), the\n"
      "free-space check, and CopyFile entries (copied from the discs; counted).\n",
      ApplyCommand },
};

// Whole names are compared, with regard to case: "pack" is found, "Pack" and "pac" are not. The
// result points into the static table, so it stays good until the program ends and is not to be
// freed. 0 means no such command, which both callers turn into exit code 2.
const Command* FindCommand(const std::string& name)
{
    for (const Command& c : Commands)
        if (name == c.name)
            return &c;
    return 0;
}

// The caller picks the stream: Help prints the list to stdout as the answer asked for, while Run
// prints it to stderr when no command was given, which leaves stdout empty in the failing case.
void PrintOverview(FILE* to)
{
    fprintf(to, "usage: qz2 COMMAND ARGUMENTS...\n\ncommands:\n");
    // The name column is 10 wide, which "make-patch" fills exactly. A longer name is printed whole
    // and pushes its summary to the right, so the width would have to grow here and in the two
    // lines after the loop.
    for (const Command& c : Commands)
        fprintf(to, "  %-10s %s\n", c.name, c.summary);
    // These two are not rows of the table, since Run answers them itself, so they have to be
    // listed by hand.
    fprintf(to, "  %-10s %s\n", "help", "show this list, or the usage of one command (qz2 help COMMAND)");
    fprintf(to, "  %-10s %s\n", "--version", "the tool's version and the commit it was built from");
    // Run passes a command's own return value on unchanged, so the functions in the table have to
    // keep to these codes as well.
    fprintf(to, "\nFiles are replaced only when a command succeeds. Exit code: 0 success,\n"
                "1 failure, 2 wrong command line.\n");
}

// The synopsis of make-patch holds a line break and four blanks, so its usage goes on, indented,
// on a second line. Run prints this short form after an error in the arguments.
void PrintUsage(FILE* to, const Command& c)
{
    fprintf(to, "usage: qz2 %s %s\n", c.name, c.synopsis);
}

void PrintHelp(FILE* to, const Command& c)
{
    PrintUsage(to, c);
    fprintf(to, "\n%s.\n", c.summary);
    // A row may have 0 for its details. The text goes through "%s" and is not the format itself,
    // so a percent sign in it prints as it is.
    if (c.details)
        fprintf(to, "%s", c.details);
}

// The bare word "help" is not among these: it counts only as the first word, where Run tests for
// it. "qz2 list help" hands "help" to the command as an argument, while "qz2 list --help" prints
// the help of list.
bool IsHelpWord(const char* word)
{
    return !strcmp(word, "--help") || !strcmp(word, "-h");
}

// This takes the program's whole argument list, so the command asked about is argv[2]: "qz2 help
// pack" has argc 3 and shows pack, "qz2 help" has argc 2 and shows the list. Words after argv[2]
// are ignored.
int Help(int argc, char** argv)
{
    if (argc < 3) {
        PrintOverview(stdout);
        return 0;
    }
    const Command* c = FindCommand(argv[2]);
    if (!c) {
        fprintf(stderr, "qz2: no command \"%s\"; \"qz2 --help\" lists them\n", argv[2]);
        return 2;
    }
    PrintHelp(stdout, *c);
    return 0;
}

} // namespace

// Turns a command line into the exit code that main returns. Words that need no command are
// settled first, then the command is looked up, then its arguments are searched for a help word,
// and only then does the command run.
static int Run(int argc, char** argv)
{
    // The lines below read argv[1], so this test has to stay first.
    if (argc < 2) {
        PrintOverview(stderr);
        return 2;
    }
    if (IsHelpWord(argv[1]) || !strcmp(argv[1], "help"))
        return Help(argc, argv);
    if (!strcmp(argv[1], "--version") || !strcmp(argv[1], "version")) {
        printf("qz2 %s (commit %s)\n", BUILD_VERSION, BUILD_COMMIT);
        return 0;
    }
    const Command* c = FindCommand(argv[1]);
    if (!c) {
        fprintf(stderr, "qz2: no command \"%s\"; \"qz2 --help\" lists them\n", argv[1]);
        return 2;
    }
    // argc is at least 2 here, so the range is valid. For "qz2 list" both ends are equal and the
    // command gets an empty list, which it has to judge itself; for "qz2 list a.qz2" the list
    // holds just "a.qz2".
    Arguments arguments(argv + 2, argv + argc);
    // A help word anywhere after the command wins over the rest of the line: "qz2 pack -o x.qz2
    // dir -h" prints the help of pack and returns 0, and no archive is written.
    for (const std::string& word : arguments) {
        if (IsHelpWord(word.c_str())) {
            PrintHelp(stdout, *c);
            return 0;
        }
    }
    // Commands report trouble by throwing, and each handler prints it to stderr under the
    // command's name. std::bad_alloc derives from std::exception, so it has to be caught before
    // it, or its own message would never appear. Only a UsageError adds the usage line and returns
    // 2; the other handlers fall through to the 1 at the end.
    try {
        return c->run(arguments);
    } catch (const UsageError& e) {
        fprintf(stderr, "qz2 %s: %s\n", c->name, e.what());
        PrintUsage(stderr, *c);
        return 2;
    } catch (const ToolError& e) {
        fprintf(stderr, "qz2 %s: %s\n", c->name, e.what());
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "qz2 %s: out of memory\n", c->name);
    } catch (const std::exception& e) {
        fprintf(stderr, "qz2 %s: %s\n", c->name, e.what());
    }
    return 1;
}

#ifdef _WIN32
// Windows hands a program its command line in the ANSI code page, while the
// commands and std::filesystem take paths in UTF-8 here: the words are taken
// from the wide command line instead.
int main()
{
    int argc = 0;
    // The result is one block that holds the pointer array and the strings together. One LocalFree
    // releases all of it, and that must wait until the last word is converted.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!wide) {
        fprintf(stderr, "qz2: cannot read the command line\n");
        return 2;
    }
    // Owns the converted words until Run returns. The pointers collected below lead into these
    // strings, so the vector must not change once they are taken.
    std::vector<std::string> words(argc);
    for (int i = 0; i < argc; i++) {
        // Length -1 means up to and including the terminating NUL, so n counts that byte: L"ab"
        // gives 3. With no output buffer the call only measures.
        int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, 0, 0, 0, 0);
        // When the conversion fails, n is 0 and a single NUL is kept: the word becomes empty, and
        // the words after it keep their positions.
        std::string word(n > 0 ? n : 1, '\0');
        if (n > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &word[0], n, 0, 0);
        // Cuts the string before the NUL that the conversion wrote into it: for L"ab", 3 bytes
        // become 2.
        word.resize(strlen(word.c_str()));
        words[i] = word;
    }
    LocalFree(wide);
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    // In C, argv[argc] is a null pointer, and this keeps it so; argc does not count the extra
    // element.
    argv.push_back(0);
    return Run(argc, argv.data());
}
#else
int main(int argc, char** argv)
{
    // Nothing is converted here: the words reach the commands byte for byte as the system passed
    // them.
    return Run(argc, argv);
}
#endif
