// What a frame writer returns: written whole, or the step that failed
// (creating the file, or writing it), for the caller to word.
#pragma once

enum class WriteError { none, create, write };
