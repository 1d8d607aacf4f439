// Adds readings to a store one after another, printing each one's id once Add has said it is
// recorded, until it is killed: the other half of the test that kills writers at random.
#include <cstdio>
#include <cstdlib>

#include "record/store.h"
#include "tests/record/record_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  gm::record::Store store;
  if (!store.Open(argv[1], gm::record::Store::Access::kWrite).ok()) return 1;
  for (std::int64_t i = 0;; ++i) {
    gm::test::MeterValues values;
    values.serial = static_cast<std::uint32_t>(1000 + i % 5);
    values.flow1 = static_cast<std::int32_t>(i);
    const gm::record::Reading r = gm::test::MakeReading(values, 1797552000000 + i);
    if (!store.Add(r).ok()) return 1;
    std::printf("%s\n", gm::record::IdText(r.id).c_str());
    std::fflush(stdout);
  }
}
