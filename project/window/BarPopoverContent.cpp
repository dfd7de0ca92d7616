#include "project/window/BarPopoverContent.h"

#include "project/window/Bar.h"
#include "project/window/ContentArea.h"

QBL_REGISTER_CLASS(BarPopoverContent, PopoverContent);
