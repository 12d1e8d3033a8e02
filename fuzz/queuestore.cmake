# The queue's files on disk: older JSON journals, their KXQ1 wrapper, the old single-download record.
kx_fuzz(queue_journal ${CMAKE_CURRENT_SOURCE_DIR}/QueueJournalFuzz.cpp DEPS BrindleQueue Qt6::Core)
