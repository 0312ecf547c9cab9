// A second process for the file service's save tests (native only).
//   file_saver [--uid N] block <path> <text>   writes <text> with WriteBlock as user N (and N's
//                                              group); prints the result code in hex
//   file_saver loop <path> <fileA> <fileB>     writes the contents of A and B in turn, forever
//                                              (until killed); creates "<path>.ready" after the
//                                              first write
// Exit code 0 when every write succeeded, 1 when one failed, 2 for bad arguments.
#include "support/streams.h"
#include "tarncore/file.h"

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string Contents(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv)
{
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--uid") == 0) {
        unsigned id = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
        if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) return 2;
        first = 3;
    }
    if (argc - first < 3) return 2;
    std::string command = argv[first];
    const char* path = argv[first + 1];
    CV_Ptr<CVI_FileService> files = CV_Create<CVI_FileService>(CV_CLSID_FileService);
    try {
        if (command == "block" && argc - first == 3) {
            files->WriteBlock(path, tctest::BlockOf(argv[first + 2]));
            std::printf("0\n");
            return 0;
        }
        if (command == "loop" && argc - first == 4) {
            const std::string contents[2] = {Contents(argv[first + 2]), Contents(argv[first + 3])};
            for (unsigned long round = 0;; ++round) {
                files->WriteBlock(path, tctest::BlockOf(contents[round % 2]));
                if (round == 0) std::ofstream(std::string(path) + ".ready") << "1";
            }
        }
    } catch (long error) {
        std::printf("%08lx\n", static_cast<unsigned long>(error) & 0xFFFFFFFFul);
        return 1;
    }
    return 2;
}
