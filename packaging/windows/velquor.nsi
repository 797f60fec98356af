; Velquor for Windows, installed for the current user: the program folder
; %LOCALAPPDATA%\Programs\Velquor, a Start-menu entry for the headless server, optionally a
; scheduled task that starts it at logon, and an uninstaller that takes away what the
; installer added. The server runs in %LOCALAPPDATA%\Velquor, where its settings, logs and
; Telegram session stay when Velquor is uninstalled.
;
; Built by scripts/package:
;   makensis -DVERSION=3.1.0 -DFILES=files.nsh -DUNFILES=unfiles.nsh -DUNDIRS=undirs.nsh
;            -DOUTFILE=velquor-3.1.0-setup.exe velquor.nsi
; FILES lays down every file of the staged program folder, UNFILES deletes each of them
; and UNDIRS removes their folders. Another program (the window) is another file in that
; folder plus its shortcut below.
;
; Silent: velquor-setup.exe /S [/LOGON] [/D=folder]; /LOGON adds the logon task.
; Uninstaller: Uninstall.exe /S.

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
!define SERVER_SHORTCUT "$SMPROGRAMS\Velquor\Velquor server.lnk"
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
!define MUI_FINISHPAGE_RUN_TEXT "Start the Velquor server now"
!define MUI_FINISHPAGE_RUN_FUNCTION StartServer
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

    ; A shortcut starts in the output folder: the server's working folder.
    CreateDirectory "$SMPROGRAMS\Velquor"
    SetOutPath "${DATA_DIR}"
    CreateShortcut "${SERVER_SHORTCUT}" "$INSTDIR\velquor.exe" "${SERVER_ARGS}" \
        "$INSTDIR\velquor.exe" 0 SW_SHOWNORMAL "" "Velquor webhook server"
    SetOutPath "$INSTDIR"

    WriteRegStr HKCU "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Velquor"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Velquor"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velquor.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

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
    Push "$INSTDIR\velquor.exe"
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

Function StartServer
    ExecShell "" "${SERVER_SHORTCUT}"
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
FunctionEnd

Section "Uninstall"
    ; A server the logon task started holds velquor.exe open.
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
    RMDir "$SMPROGRAMS\Velquor"
    Delete "$INSTDIR\Uninstall.exe"
    ; Kept when the user put files of their own there (zorq_deployment.json).
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "${SETTINGS_KEY}"
SectionEnd
