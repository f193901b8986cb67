// The Qt module's drawing of the local map (cli/LocalMapFile.h's PNG).
#pragma once

#include <string>

#include "analysis/LocalMap.h"

void DrawLocalMapPng(const std::string& name, const LocalMap& map);
