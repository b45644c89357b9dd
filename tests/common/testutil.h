// Helpers shared by the test executables.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

namespace lx::test {

// tests/data/<rel>
std::string DataPath(const std::string& rel);
// The shared corpus folder joined with rel; "" when no corpus is present.
std::string CorpusPath(const std::string& rel);
bool HaveCorpus();
// A fresh, empty temporary folder for this test process (removed at exit).
std::string TempDir();
std::string TempPath(const std::string& name);

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& data);
bool FileExists(const std::string& path);
// Makes dir an empty folder (with its parents), removing what it held.
void FreshDir(const std::string& dir);
// Sets or removes an environment variable of this process.
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);
// Files of a folder (not recursive), sorted by name; "" ext matches all.
std::vector<std::string> ListFiles(const std::string& dir, const std::string& ext = "");

// How many files this process has open (its descriptors; its handles of every
// kind on Windows), to see that an operation closes what it opened.
int OpenFileCount();

#ifndef _WIN32
// What a forked child wrote into the read end fd of its pipe until it closed its
// own end (fd is closed then), and the child's status once it ended.
std::string ReadChildReport(int fd, int child, int& status);
#endif

#ifdef __linux__
// Bytes of the pages of [p, p + bytes) present in memory (mincore); SIZE_MAX when
// the system cannot tell.
size_t PresentBytes(const void* p, size_t bytes);
#endif

// Runs a shell command; returns its exit status and captures standard output.
// On Windows there is no shell and none of the build machine's tools. Under wine
// the test runner (scripts/wine-test.sh) lends the build machine's shell: the
// command goes to the folder named by LX_HOST_COMMANDS, where the runner runs it
// and leaves its output and status (paths in commands are the build machine's,
// which wine opens as they are: the corpus, tests/data and TempDir(), which the
// runner places in the build tree). Without the runner every command fails with
// -1 and is counted as refused.
int Run(const std::string& command, std::string* output = nullptr);
// True when a program is on the PATH (of the build machine, through Run).
bool HaveProgram(const std::string& name);
// How many commands Run refused for want of a shell so far: a check that ran one
// could not compare what it meant to (see the decoder harness).
int RefusedCommands();

// The message of what f raises as E; "" when it raises nothing, "<other>" for another class.
// One handler for every class, so that E may be std::exception itself.
template <class E, class F>
std::string MessageOf(F&& f) {
    static_assert(std::is_base_of_v<std::exception, E>, "MessageOf takes exception classes");
    try {
        f();
    } catch (const std::exception& e) {
        bool isE = true;
        if constexpr (!std::is_same_v<E, std::exception>) isE = dynamic_cast<const E*>(&e) != nullptr;
        return isE ? std::string(e.what()) : std::string("<other: ") + e.what() + ">";
    }
    return "";
}

}  // namespace lx::test
