#include "update/uNovaVerze.h"

TNovaVerze* NovaVerze = nullptr;
