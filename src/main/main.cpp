// The process entry: the platform's shell builder handed to the host's start-up.
#include "main/app_main.h"

int main() {
  return qv::app_main(*qv::shell::make_builder());
}
