#pragma once

// The tree reader is public now (other libraries read documents with positioned messages).
#include "nv/core/json_tree.hpp"
