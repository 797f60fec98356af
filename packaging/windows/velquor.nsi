; Velquor for Windows, installed for the current user: the program folder
; %LOCALAPPDATA%\Programs\Velquor with the window (velquor.exe) and the headless server
; (velquor-server.exe), Start-menu entries for both, optionally a desktop icon for the
; window and a scheduled task that starts the server at logon, and an uninstaller that
; takes away what the installer added. Both run in %LOCALAPPDATA%\Velquor, where their
; settings, logs and Telegram session stay when Velquor is uninstalled.
;
; Built by scripts/package:
;   makensis -DVERSION=3.1.0 -DFILES=files.nsh -DUNFILES=unfiles.nsh -DUNDIRS=undirs.nsh
;            -DWINDOW=1 -DOUTFILE=velquor-3.1.0-setup.exe velquor.nsi
; FILES lays down every file of the staged program folder, UNFILES deletes each of them
; and UNDIRS removes their folders. WINDOW=0 for a package without the window (velquor.exe
; and its DLLs are then not in FILES).
;
; Silent: velquor-setup.exe /S [/LOGON] [/DESKTOP] [/D=folder]; /LOGON adds the logon
; task, /DESKTOP the desktop icon. Uninstaller: Uninstall.exe /S.

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velquor"
!define SETTINGS_KEY "Software\Velquor"
!define TASK_NAME "Velquor"
; TradingView posts to ports 80 and 443 only.
!define SERVER_ARGS "--headless --port 80"
!define SERVER_EXE "velquor-server.exe"
!define SERVER_SHORTCUT "$SMPROGRAMS\Velquor\Velquor server.lnk"
!define WINDOW_SHORTCUT "$SMPROGRAMS\Velquor\Velquor.lnk"
!define DESKTOP_SHORTCUT "$DESKTOP\Velquor.lnk"
!define DATA_DIR "$LOCALAPPDATA\Velquor"

Name "Velquor ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Velquor"
InstallDirRegKey HKCU "${SETTINGS_KEY}" "InstallDir"
BrandingText "Velquor ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Velquor"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Velquor ${VERSION} setup"
VIAddVersionKey "LegalCopyright" "The Velquor developers"

!define MUI_ICON "..\..\resources\2_1.ico"
!define MUI_UNICON "..\..\resources\2_1.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN
!if ${WINDOW} == 1
    !define MUI_FINISHPAGE_RUN_TEXT "Start Velquor now"
!else
    !define MUI_FINISHPAGE_RUN_TEXT "Start the Velquor server now"
!endif
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README-Windows.txt"

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Velquor" SecProgram
    SectionIn RO
    !include "${FILES}"
    CreateDirectory "${DATA_DIR}"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    ; A shortcut starts in the output folder: the programs' working folder.
    CreateDirectory "$SMPROGRAMS\Velquor"
    SetOutPath "${DATA_DIR}"
    !if ${WINDOW} == 1
        CreateShortcut "${WINDOW_SHORTCUT}" "$INSTDIR\velquor.exe" "" \
            "$INSTDIR\velquor.exe" 0 SW_SHOWNORMAL "" "TradingView alerts to MetaTrader"
    !endif
    CreateShortcut "${SERVER_SHORTCUT}" "$INSTDIR\${SERVER_EXE}" "${SERVER_ARGS}" \
        "$INSTDIR\${SERVER_EXE}" 0 SW_SHOWNORMAL "" "Velquor webhook server"
    SetOutPath "$INSTDIR"

    WriteRegStr HKCU "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Velquor"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Velquor"
    !if ${WINDOW} == 1
        WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\2_1.ico"
    !else
        WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${SERVER_EXE}"
    !endif
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

!if ${WINDOW} == 1
Section /o "Desktop icon" SecDesktop
    SetOutPath "${DATA_DIR}"
    CreateShortcut "${DESKTOP_SHORTCUT}" "$INSTDIR\velquor.exe" "" \
        "$INSTDIR\velquor.exe" 0 SW_SHOWNORMAL "" "TradingView alerts to MetaTrader"
    SetOutPath "$INSTDIR"
    WriteRegDWORD HKCU "${SETTINGS_KEY}" "DesktopIcon" 1
SectionEnd
!endif

Section /o "Start the server at logon" SecLogon
    Call WriteTaskXml
    Pop $0
    nsExec::ExecToLog 'schtasks /Create /F /TN "${TASK_NAME}" /XML "$0"'
    Pop $1
    Delete "$0"
    ${If} $1 == 0
        WriteRegDWORD HKCU "${SETTINGS_KEY}" "LogonTask" 1
    ${Else}
        DetailPrint "schtasks could not create the logon task ($1)"
        MessageBox MB_OK|MB_ICONEXCLAMATION "The logon task could not be created ($1).$\r$\nStart Velquor from the Start menu instead." /SD IDOK
    ${EndIf}
SectionEnd

; Escapes a text for XML: & < > " on the stack, result on the stack.
Function XmlEscape
    Exch $0
    ${WordReplace} "$0" "&" "&amp;" "+" $0
    ${WordReplace} "$0" "<" "&lt;" "+" $0
    ${WordReplace} "$0" ">" "&gt;" "+" $0
    ${WordReplace} "$0" '"' "&quot;" "+" $0
    Exch $0
FunctionEnd

; The logon task as Task Scheduler XML (schtasks /SC ONLOGON needs administrator rights
; and sets neither the working folder nor an unlimited run time). Leaves its file's path
; on the stack.
Function WriteTaskXml
    Push $1
    Push $2
    Push $3
    Push $4
    ReadEnvStr $1 USERDOMAIN
    ReadEnvStr $2 USERNAME
    ${If} $1 != ""
        StrCpy $2 "$1\$2"
    ${EndIf}
    Push $2
    Call XmlEscape
    Pop $2
    Push "$INSTDIR\${SERVER_EXE}"
    Call XmlEscape
    Pop $3
    Push "${DATA_DIR}"
    Call XmlEscape
    Pop $4
    InitPluginsDir
    FileOpen $1 "$PLUGINSDIR\velquor-task.xml" w
    FileWriteUTF16LE /BOM $1 '<?xml version="1.0" encoding="UTF-16"?>$\r$\n'
    FileWriteUTF16LE $1 '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">$\r$\n'
    FileWriteUTF16LE $1 '  <RegistrationInfo><Description>Velquor webhook server, started at logon</Description></RegistrationInfo>$\r$\n'
    FileWriteUTF16LE $1 '  <Triggers><LogonTrigger><Enabled>true</Enabled><UserId>$2</UserId><Delay>PT30S</Delay></LogonTrigger></Triggers>$\r$\n'
    FileWriteUTF16LE $1 '  <Principals><Principal id="Author"><UserId>$2</UserId><LogonType>InteractiveToken</LogonType><RunLevel>LeastPrivilege</RunLevel></Principal></Principals>$\r$\n'
    FileWriteUTF16LE $1 '  <Settings>$\r$\n'
    FileWriteUTF16LE $1 '    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>$\r$\n'
    FileWriteUTF16LE $1 '    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>$\r$\n'
    FileWriteUTF16LE $1 '    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>$\r$\n'
    FileWriteUTF16LE $1 '    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>$\r$\n'
    FileWriteUTF16LE $1 '    <Enabled>true</Enabled>$\r$\n'
    FileWriteUTF16LE $1 '  </Settings>$\r$\n'
    FileWriteUTF16LE $1 '  <Actions Context="Author"><Exec><Command>$3</Command><Arguments>${SERVER_ARGS}</Arguments><WorkingDirectory>$4</WorkingDirectory></Exec></Actions>$\r$\n'
    FileWriteUTF16LE $1 '</Task>$\r$\n'
    FileClose $1
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Push "$PLUGINSDIR\velquor-task.xml"
FunctionEnd

Function StartProgram
    !if ${WINDOW} == 1
        ExecShell "" "${WINDOW_SHORTCUT}"
    !else
        ExecShell "" "${SERVER_SHORTCUT}"
    !endif
FunctionEnd

Function .onInit
    ; An upgrade keeps the logon task it had; /LOGON asks for it on a silent install.
    ReadRegDWORD $0 HKCU "${SETTINGS_KEY}" "LogonTask"
    ${GetParameters} $1
    ClearErrors
    ${GetOptions} $1 "/LOGON" $2
    ${If} $0 == 1
    ${OrIfNot} ${Errors}
        SectionSetFlags ${SecLogon} ${SF_SELECTED}
    ${EndIf}
    !if ${WINDOW} == 1
        ReadRegDWORD $0 HKCU "${SETTINGS_KEY}" "DesktopIcon"
        ClearErrors
        ${GetOptions} $1 "/DESKTOP" $2
        ${If} $0 == 1
        ${OrIfNot} ${Errors}
            SectionSetFlags ${SecDesktop} ${SF_SELECTED}
        ${EndIf}
    !endif
FunctionEnd

Section "Uninstall"
    ; A server the logon task started holds velquor-server.exe open.
    nsExec::Exec 'schtasks /End /TN "${TASK_NAME}"'
    Pop $0
    ReadRegDWORD $0 HKCU "${SETTINGS_KEY}" "LogonTask"
    ${If} $0 == 1
        nsExec::ExecToLog 'schtasks /Delete /F /TN "${TASK_NAME}"'
        Pop $0
    ${EndIf}

    ; Delete sets the error flag for a file that exists and stays: a server still running.
    ${Do}
        ClearErrors
        !include "${UNFILES}"
        ${IfNot} ${Errors}
            ${Break}
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Velquor is still running.$\r$\nClose its window, then press Retry." /SD IDCANCEL IDRETRY retry
        SetErrorLevel 2
        DetailPrint "Velquor is running: its files in $INSTDIR stay"
        Abort
        retry:
    ${Loop}
    !include "${UNDIRS}"

    Delete "${SERVER_SHORTCUT}"
    Delete "${WINDOW_SHORTCUT}"
    Delete "${DESKTOP_SHORTCUT}"
    RMDir "$SMPROGRAMS\Velquor"
    Delete "$INSTDIR\Uninstall.exe"
    ; Kept when the user put files of their own there (zorq_deployment.json).
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "${SETTINGS_KEY}"
SectionEnd
