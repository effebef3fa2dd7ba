// Everything for end-to-end tests on a virtual Ethernet segment.
#pragma once

#include "netns/child_process.h"
#include "netns/command.h"
#include "netns/frame_tap.h"
#include "netns/netns_test.h"
#include "netns/network_namespace.h"
#include "netns/run_in_namespace.h"
#include "netns/simulator.h"
#include "netns/virtual_segment.h"
