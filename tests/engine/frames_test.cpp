#include <gtest/gtest.h>

#include "quillscan/frames.h"

TEST(Placeholder, Builds) { EXPECT_FALSE(quillscan::IsDiscoveryReply(quillscan::Frame{})); }
