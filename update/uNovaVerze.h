// The update module. Nothing in this build starts an update check or a download.
#pragma once

class TNovaVerze {
 public:
  TNovaVerze() = default;
  TNovaVerze(const TNovaVerze&) = delete;
  TNovaVerze& operator=(const TNovaVerze&) = delete;
};

/// The process-wide update module; exists from library load to unload.
extern TNovaVerze* NovaVerze;
