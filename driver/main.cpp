// komprix: makes one HTML file smaller.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "driver/run_sequence.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  int status = komprix::runProgram(arguments, std::cout, std::cerr, ::isatty(1) == 1);
  std::cout.flush();
  return std::cout ? status : 1;
}
