// A job program for the tests: writes each of its arguments on standard
// output between brackets, "[a b][c]", nothing else, so that a test sees
// the words a command line came to.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::fputc('[', stdout);
        std::fwrite(argv[i], 1, std::strlen(argv[i]), stdout);
        std::fputc(']', stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
