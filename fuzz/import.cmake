# EiskaltDC++ import: the other client's Queue.xml (queue scanner and begun downloads),
# Favorites.xml (expat) and DCPlusPlus.xml (text search).
kx_fuzz(import_queue ${CMAKE_CURRENT_SOURCE_DIR}/ImportQueueFuzz.cpp DEPS BrindleImport Qt6::Core)
kx_fuzz(import_favourites ${CMAKE_CURRENT_SOURCE_DIR}/ImportFavouritesFuzz.cpp DEPS BrindleImport Qt6::Core)
kx_fuzz(import_settings ${CMAKE_CURRENT_SOURCE_DIR}/ImportSettingsFuzz.cpp DEPS BrindleImport Qt6::Core)
kx_fuzz(import_queue_targets ${CMAKE_CURRENT_SOURCE_DIR}/ImportQueueTargetsFuzz.cpp DEPS BrindleImport Qt6::Core)
