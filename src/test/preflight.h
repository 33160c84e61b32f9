// Preflight of policy test files: `TestContext::PreflightTestFile`, declared with the context.
#pragma once

#include "test/test_context.h"
