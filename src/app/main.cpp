#include <string>
#include <vector>

#include "app/execute.h"

int main(int argc, char** argv) {
  return corvish::app::Execute(std::vector<std::string>(argv + 1, argv + argc));
}
