#include <string>
#include <vector>

#include "app/execute.h"
#include "app/platform.h"

int main(int argc, char** argv) {
  corvish::app::PrepareStandardStreams();
  corvish::app::ReturnLargeBuffersWhenFreed();
  return corvish::app::Execute(std::vector<std::string>(argv + 1, argv + argc));
}
