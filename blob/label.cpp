// Connected-component labelling of 8-bit masks and label-image masking.
#include "blob.h"
