// replay_main.cpp -- a main() for the fuzz targets when the compiler has no
// libFuzzer: runs the target once on each file named on the command line
// (directories are walked), so that the seed corpus doubles as a regression
// suite in any build.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static void run_file(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

int main(int argc, char **argv) {
  namespace fs = std::filesystem;
  int count = 0;
  for (int i = 1; i < argc; i++) {
    if (argv[i][0] == '-') continue;  // libFuzzer options mean nothing here
    fs::path arg(argv[i]);
    if (fs::is_directory(arg)) {
      for (const auto &entry : fs::recursive_directory_iterator(arg))
        if (entry.is_regular_file()) run_file(entry.path()), count++;
    } else {
      run_file(arg), count++;
    }
  }
  std::printf("replayed %d inputs\n", count);
  return 0;
}
