#pragma once

// Sends the program's messages to real message boxes, titled with the application's display name
// unless a message names its own title. With the environment variable VIDMORA_MESSAGES=stderr
// each message is printed to standard error instead ("<icon>|<title>|<text>") and answered
// with OK or No at once, so that a start-up can be watched without a desktop.
void installMessageBoxHandler();
