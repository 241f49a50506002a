#pragma once

#include <QLoggingCategory>

// The engine's debug log, off unless asked for:
// QT_LOGGING_RULES="parpbox.audio.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcAudio)
