// Forwards core log records to the host's logging module.
#pragma once

namespace zelvora::python {

// Installs the sink that sends zelvora::core log records to logging.getLogger(name).
void install_log_bridge();

}  // namespace zelvora::python
