// SPDX-License-Identifier: Apache-2.0
// Fuzz targets whose code writes fixed files below /tmp run in a mount
// namespace of their own with a fresh /tmp, so the host's files stay as they
// are.
#pragma once

// Moves the process into a private mount namespace with an empty tmpfs on
// /tmp; without the rights to do so it exits, as fuzzing would then touch
// the host.
void enter_private_tmp();
