#pragma once
// A whole program whose current directory is a fresh temporary one.
#include <string>

#include "app/counter_fixture.h"
#include "temp_current_dir.h"

class CounterInTempDir : public CounterFixture {
 protected:
  TempCurrentDir cwd_{"citac-app"};
  const std::string root = cwd_.Root();
};
