#include <gtest/gtest.h>

#include "quillscan/device_table.h"

TEST(PlaceholderTable, Empty) { EXPECT_TRUE(quillscan::DeviceTable{}.Snapshot().empty()); }
