#include <exception>
#include <iostream>

#include "app/run.h"

int main(int argc, char *argv[]) {
  try {
    return runGravelkin(argc, argv);
  } catch (const std::exception &e) {
    std::cerr << "gravelkin: " << e.what() << std::endl;
    return 1;
  }
}
