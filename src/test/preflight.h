// Preflight of policy test files: `testContext::PreflightTestFile`, declared with the context.
#pragma once

#include "test/test_context.h"
