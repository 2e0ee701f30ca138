// The start-up reference of bench/run: a trivial C++ program that reads each file named
// on its command line to the end and prints its size. A small crdforge run is measured
// against it, so what it costs beyond this is the price of the tool itself.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string text;
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in || in.bad()) {
      std::cerr << "read_file: cannot read " << argv[i] << "\n";
      return 1;
    }
    std::cout << argv[i] << ": " << text.size() << " bytes\n";
  }
  return 0;
}
