#include "config/uNastaveni.h"

#include "platform/uLibraryEntry.h"

// The library's load fills the folders, so the record exists before it.
TNastaveni Nastaveni TAVRIX_EARLY_INIT;
