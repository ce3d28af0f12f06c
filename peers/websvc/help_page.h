// The help page that the client's hint panel shows beside the job list.
#pragma once

#include <string>

// A small HTML page in UTF-8, laid out for a panel about 224 by 338 pixels
// that shows neither frame nor scroll bars.
const std::string& T3HintInfoPage();
