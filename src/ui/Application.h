// What the program sets on the application object before it makes a window.
#pragma once

// The application's name, desktop entry and window icon. No display name is
// set: Qt would append it to every title bar but the one that equals it, and
// each window's title is exactly its own ("About ", the error box's title).
void SetUpApplication();
