// Writes the number of bytes given as first argument to standard error first and
// then the same number to standard output ('e' and 'o' bytes), and exits with
// the status given as second argument. A reader that took standard output to
// its end before looking at standard error would wait forever.
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {
namespace flood_cpp {

void writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::_Exit(9);
        done += static_cast<size_t>(n);
    }
}

}  // namespace flood_cpp
}  // namespace

int main(int argc, char** argv) {
    size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1 << 20;
    int status = argc > 2 ? std::atoi(argv[2]) : 0;
    flood_cpp::writeAll(2, std::string(count, 'e'));
    flood_cpp::writeAll(1, std::string(count, 'o'));
    return status;
}
