// The qz2 program run from a host test: in a work folder, its output and
// its errors captured.
#ifndef TESTS_HOST_QZ2_PROGRAM_H
#define TESTS_HOST_QZ2_PROGRAM_H

#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct Outcome {
    int code;
    std::string out, err;
};

inline std::string CapturedText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs qz2 (at QZ2_PATH) with words in work. memoryLimit (KiB, 0 for none):
// the address space that it may take. The scripts that the tests pack are
// fixtures, no complete updates: pack's check of the script (tested on its
// own) is not asked.
inline Outcome RunQz2(const std::filesystem::path& work, const std::vector<std::string>& words,
                      unsigned memoryLimit = 0)
{
    std::string command = "cd '" + work.string() + "' && ";
    if (memoryLimit)
        command += "ulimit -v " + std::to_string(memoryLimit) + " && ";
    command += "'" QZ2_PATH "'";
    for (const std::string& w : words)
        command += " '" + w + "'";
    if (!words.empty() && words[0] == "pack")
        command += " --no-check";
    command += " >out.txt 2>err.txt </dev/null";
    int status = system(command.c_str());
    Outcome r = { WIFEXITED(status) ? WEXITSTATUS(status) : -1, CapturedText(work / "out.txt"),
                  CapturedText(work / "err.txt") };
    std::filesystem::remove(work / "out.txt");
    std::filesystem::remove(work / "err.txt");
    return r;
}

#endif
