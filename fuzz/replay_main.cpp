// Replays fuzz inputs without libFuzzer: every file in the directories (or
// the files) named on the command line goes once through the target. The
// kept corpus, crash cases included, runs this way in every build of the
// suite. Exits non-zero when no input was found, so that a moved corpus
// cannot pass unnoticed. --random=N then runs N random inputs too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  unsigned long random_inputs = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--random=", 9) == 0) {
      random_inputs = std::strtoul(argv[i] + 9, nullptr, 10);
      continue;
    }
    std::filesystem::path given(argv[i]);
    if (std::filesystem::is_directory(given)) {
      for (const auto& entry : std::filesystem::directory_iterator(given)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else if (std::filesystem::is_regular_file(given)) {
      inputs.push_back(given);
    }
  }
  for (const auto& input : inputs) {
    std::ifstream file(input, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::printf("%s\n", input.string().c_str());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%zu inputs replayed\n", inputs.size());
  if (random_inputs > 0) {
    // Where no fuzzing engine runs (the Windows targets), random inputs
    // stand in for it; the seed replays a failing run.
    const char* given = std::getenv("KTBASE_TEST_SEED");
    std::uint64_t seed = given != nullptr && *given != '\0' ? std::strtoull(given, nullptr, 0)
                                                            : std::random_device()();
    std::printf("%lu random inputs, seed %llu (replay with KTBASE_TEST_SEED=%llu)\n",
                random_inputs, static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    std::mt19937_64 random(seed);
    std::vector<std::uint8_t> bytes;
    for (unsigned long n = 0; n < random_inputs; ++n) {
      bytes.resize(random() % 300);
      for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
  }
  return inputs.empty() ? 1 : 0;
}
