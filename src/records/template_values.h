#pragma once

// The records that users' --format templates see, as template values with
// the records' field names.

#include "gotemplate/value.h"
#include "records/image_details.h"
#include "records/types.h"

namespace stowbay::records {

// A value that reads the fields of `item` on demand: `item` must outlive it.
gotemplate::Value ToTemplateValue(const ImageListItem& item);
// A value that reads the fields of `token` on demand: `token` must outlive it.
gotemplate::Value ToTemplateValue(const TokenListType& token);
// A value holding a copy of `image`; absent records are nil pointers.
gotemplate::Value ToTemplateValue(const ImageInspection& image);

}  // namespace stowbay::records
