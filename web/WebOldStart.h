// The old start procedure (WebOldStart.cpp), which the inspection start hands older apps to.
#pragma once

class TWebRequest;
class TWebResponse;

/// The old start procedure: codes known by their lengths, of the current month only, and the
/// take-over of records prepared off-line.
void OldInspectionStart(TWebRequest& ARequest, TWebResponse& AResponse);
