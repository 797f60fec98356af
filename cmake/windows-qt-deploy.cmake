# The window's Windows build (preset windows-gui): what velquor.exe loads beside itself,
# copied there in the build tree (to run it from there) and installed with it. Qt looks for
# its plugins in folders beside the executable: the platform plugin in platforms\, the GIF
# and ICO readers (the loading animation, the window icon) in imageformats\. Qt's DLLs and
# velquor.exe share MinGW's C++ runtime, which Windows does not have.
set(VELQUOR_QT_DEPLOY_DLLS "")
foreach(target Qt6::Core Qt6::Gui Qt6::Widgets)
    list(APPEND VELQUOR_QT_DEPLOY_DLLS "$<TARGET_FILE:${target}>")
endforeach()
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
    endif()
    get_filename_component(path "${path}" REALPATH)
    list(APPEND VELQUOR_QT_DEPLOY_DLLS "${path}")
endforeach()
set(VELQUOR_QT_DEPLOY_PLUGINS
    platforms Qt6::QWindowsIntegrationPlugin
    imageformats Qt6::QGifPlugin
    imageformats Qt6::QICOPlugin)

set(deploy_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VELQUOR_QT_DEPLOY_DLLS}
                            $<TARGET_FILE_DIR:velquor>)
install(FILES ${VELQUOR_QT_DEPLOY_DLLS} DESTINATION . COMPONENT velquor)
while(VELQUOR_QT_DEPLOY_PLUGINS)
    list(POP_FRONT VELQUOR_QT_DEPLOY_PLUGINS folder target)
    list(APPEND deploy_commands
         COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:velquor>/${folder}
         COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}>
                 $<TARGET_FILE_DIR:velquor>/${folder})
    install(FILES $<TARGET_FILE:${target}> DESTINATION ${folder} COMPONENT velquor)
endwhile()
# Built with velquor, from wherever the preset's build starts.
add_custom_target(velquor_qt_deploy ${deploy_commands} VERBATIM)
add_dependencies(velquor velquor_qt_deploy)

# The artwork the window shows, beside the executable where it looks first.
file(GLOB artwork ${PROJECT_SOURCE_DIR}/resources/*)
install(FILES ${artwork} DESTINATION . COMPONENT velquor)
