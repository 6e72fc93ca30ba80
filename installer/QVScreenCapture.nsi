; QVScreenCapture's setup: the 64-bit and 32-bit modules and tools, each module
; registered with the regsvr32 of its bitness, the Start-menu entries and the
; "Installed apps" entry; and its uninstaller. What it installs comes from the
; build (QV_PAYLOAD, see CMakeLists.txt); this script says only how.
; It never leaves a half install: every file is written beside its target first
; and swapped in only once all are written, a first install that cannot register is
; taken out again, and a file in use is replaced when Windows restarts, the standard
; way. Exit codes: exit_codes.nsh.

Unicode true
ManifestDPIAware true
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!ifndef QV_PAYLOAD
  !error "Made by the build's target 'installer', which passes -DQV_PAYLOAD= and -DQV_OUTFILE="
!endif
!ifndef QV_OUTFILE
  !error "Made by the build's target 'installer', which passes -DQV_PAYLOAD= and -DQV_OUTFILE="
!endif
!include "${QV_PAYLOAD}"
!include "${__FILEDIR__}\exit_codes.nsh"

!include MUI2.nsh
!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh
!include WordFunc.nsh

!searchparse /noerrors "${QV_VERSION}" "" QV_V1 "." QV_V2 "." QV_V3
!ifndef QV_V3
  !error "QV_VERSION must be MAJOR.MINOR.PATCH, got ${QV_VERSION}"
!endif

!define QV_NAME "QVScreenCapture"
!define QV_PUBLISHER "Quorvel"
!define QV_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QVScreenCapture"
!define QV_RUNONCE_KEY "Software\Microsoft\Windows\CurrentVersion\RunOnce"
; The users' settings (HKCU and %APPDATA%) and the added devices' list (HKLM, each
; registry view) share this name.
!define QV_KEY "Software\QVScreenCapture"
!define QV_MENU "$SMPROGRAMS\QVScreenCapture"
!define QV_UNINSTALLER "Uninstall.exe"
; A file written beside its target until it is swapped in.
!define QV_NEW ".qvnew"
; Where the 32-bit files go when the folder is not the default: under it.
!define QV_X86_SUBFOLDER "x86"

Name "${QV_NAME} ${QV_VERSION}"
OutFile "${QV_OUTFILE}"
InstallDir "$PROGRAMFILES64\${QV_NAME}"
BrandingText "${QV_NAME} ${QV_VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${QV_V1}.${QV_V2}.${QV_V3}.0"
VIFileVersion "${QV_V1}.${QV_V2}.${QV_V3}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${QV_NAME}"
VIAddVersionKey /LANG=1033 "CompanyName" "${QV_PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${QV_NAME} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${QV_VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${QV_VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026 ${QV_PUBLISHER}"

Var Dir64        ; the 64-bit files, empty on 32-bit Windows
Var Dir32        ; the 32-bit files
Var Installed    ; the version installed, empty when none
Var Action       ; install, upgrade, repair or downgrade
Var Failed       ; what went wrong, for the message
Var Welcome      ; the first page's text
Var KeepSettings ; uninstall: 1 keeps the users' settings

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TITLE "${QV_NAME} ${QV_VERSION}"
!define MUI_WELCOMEPAGE_TEXT "$Welcome"
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFolderPageOnUpdate
!define MUI_DIRECTORYPAGE_TEXT_TOP "The 64-bit files go in this folder, the 32-bit ones in Program Files (x86) or, if you choose another folder, in its subfolder ${QV_X86_SUBFOLDER}. On 32-bit Windows the 32-bit files go in this folder."
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; No "open the settings now": an elevated setup would open them for the administrator,
; not for the user. The Start menu has them.
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "English"

; ---------------------------------------------------------------------------
; Shared by the setup and the uninstaller

; The 64-bit registry view on 64-bit Windows: the one its programs read.
!macro QV_NATIVE_VIEW
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
!macroend

!macro QV_REQUIRE_ADMIN
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_OK|MB_ICONSTOP "${QV_NAME}'s setup changes the whole machine: run it as an administrator." /SD IDOK
    SetErrorLevel ${QV_EXIT_NOT_ADMIN}
    Quit
  ${EndIf}
!macroend

; regsvr32 of a bitness on one module: $0 is its exit code ("" when it did not run).
!macro QV_REGSVR32 bits switches path
  StrCpy $0 ""
  ${If} ${bits} == 64
    ${DisableX64FSRedirection}
    ExecWait '"$WINDIR\System32\regsvr32.exe" ${switches} "${path}"' $0
    ${EnableX64FSRedirection}
  ${ElseIf} ${RunningX64}
    ExecWait '"$WINDIR\SysWOW64\regsvr32.exe" ${switches} "${path}"' $0
  ${Else}
    ExecWait '"$SYSDIR\regsvr32.exe" ${switches} "${path}"' $0
  ${EndIf}
!macroend

; Actions on one file of a list (name, staged source) in $OUTDIR.
!macro QV_DELETE name source
  Delete /REBOOTOK "$OUTDIR\${name}"
  Delete "$OUTDIR\${name}${QV_NEW}"
!macroend

!macro QV_REMOVE_FILES
  ${If} $Dir64 != ""
    SetOutPath $Dir64
    !insertmacro QV_FILES_64 QV_DELETE
  ${EndIf}
  SetOutPath $Dir32
  !insertmacro QV_FILES_32 QV_DELETE
  SetOutPath $INSTDIR
  !insertmacro QV_DOCS QV_DELETE
  Delete /REBOOTOK "$INSTDIR\${QV_UNINSTALLER}"
  SetOutPath $TEMP
  RMDir /REBOOTOK $Dir32
  RMDir /REBOOTOK $INSTDIR
!macroend

; Unregisters one module of a bitness (name, staged source). When the installed
; file is gone (a damaged install), the uninstaller unregisters with the copy it
; carries, so no registration is left pointing at nothing. Sets $Failed on failure.
!macro QV_UNREGISTER bits name source
  StrCpy $1 "$Dir${bits}\${name}"
  !ifdef __UNINSTALL__
    ${IfNot} ${FileExists} $1
      InitPluginsDir
      SetOutPath "$PLUGINSDIR\${bits}"
      File "/oname=${name}" "${source}"
      StrCpy $1 "$PLUGINSDIR\${bits}\${name}"
      SetOutPath $TEMP
    ${EndIf}
  !endif
  ${If} ${FileExists} $1
    !insertmacro QV_REGSVR32 ${bits} "/s /u" $1
    ${If} $0 != 0
      StrCpy $Failed "$Failed$Dir${bits}\${name} (regsvr32 /u: $0)$\r$\n"
    ${EndIf}
  ${EndIf}
!macroend
!macro QV_UNREGISTER_64 name source
  !insertmacro QV_UNREGISTER 64 "${name}" "${source}"
!macroend
!macro QV_UNREGISTER_32 name source
  !insertmacro QV_UNREGISTER 32 "${name}" "${source}"
!macroend

; Runs a tool with the arguments that take out what it put on the machine for the
; user (name, arguments). Sets $Failed on failure; a tool that is gone is skipped.
!macro QV_UNDO bits name arguments
  ${If} ${FileExists} "$Dir${bits}\${name}"
  ${AndIf} $Failed == ""
    ; Without a console window; its exit code, or "error" when it did not start.
    nsExec::Exec '"$Dir${bits}\${name}" ${arguments}'
    Pop $0
    ${If} $0 != 0
      StrCpy $Failed "$Failed$Dir${bits}\${name} ${arguments} (exit $0)$\r$\n"
    ${EndIf}
  ${EndIf}
!macroend
!macro QV_RUN_UNDO_64 name arguments
  !insertmacro QV_UNDO 64 "${name}" "${arguments}"
!macroend
!macro QV_RUN_UNDO_32 name arguments
  !insertmacro QV_UNDO 32 "${name}" "${arguments}"
!macroend

!macro QV_REREGISTER_64 name source
  !insertmacro QV_REGSVR32 64 "/s" "$Dir64\${name}"
!macroend

; A registration that waited for the restart goes with the product.
!macro QV_FORGET_RUNONCE_64 name source
  DeleteRegValue HKLM "${QV_RUNONCE_KEY}" "${QV_NAME} 64-bit ${name}"
!macroend
!macro QV_FORGET_RUNONCE_32 name source
  DeleteRegValue HKLM "${QV_RUNONCE_KEY}" "${QV_NAME} 32-bit ${name}"
!macroend

!macro QV_REMOVE_ENTRIES
  SetShellVarContext all
  Delete "${QV_MENU}\Device settings.lnk"
  Delete "${QV_MENU}\Check the device.lnk"
  Delete "${QV_MENU}\README.lnk"
  Delete "${QV_MENU}\Uninstall ${QV_NAME}.lnk"
  RMDir "${QV_MENU}"
  !insertmacro QV_SERVERS_64 QV_FORGET_RUNONCE_64
  !insertmacro QV_SERVERS_32 QV_FORGET_RUNONCE_32
  DeleteRegKey HKLM "${QV_UNINSTALL_KEY}"
  ; The modules' unregistration removed the added devices' lists under it.
  DeleteRegKey /ifempty HKLM "${QV_KEY}"
  ${If} ${RunningX64}
    SetRegView 32
    DeleteRegKey /ifempty HKLM "${QV_KEY}"
    SetRegView 64
  ${EndIf}
!macroend

; ---------------------------------------------------------------------------
; The setup

!macro QV_STAGE name source
  File "/oname=${name}${QV_NEW}" "${source}"
!macroend

; Swaps a written file in; a file in use (Windows refuses to delete a loaded
; module or a running program) is swapped in when Windows restarts.
!macro QV_SWAP name source
  ClearErrors
  Delete "$OUTDIR\${name}"
  ${If} ${Errors}
    Rename /REBOOTOK "$OUTDIR\${name}${QV_NEW}" "$OUTDIR\${name}"
    DetailPrint "In use: $OUTDIR\${name} is replaced when Windows restarts."
  ${Else}
    ClearErrors
    Rename "$OUTDIR\${name}${QV_NEW}" "$OUTDIR\${name}"
    ${If} ${Errors}
      StrCpy $Failed "$Failed$OUTDIR\${name}$\r$\n"
    ${EndIf}
  ${EndIf}
!macroend

!macro QV_DROP_STAGED name source
  Delete "$OUTDIR\${name}${QV_NEW}"
!macroend

; Registers one module now; if its new file waits for a restart, again after it,
; when the file it registers is the new one.
!macro QV_REGISTER bits name source
  !insertmacro QV_REGSVR32 ${bits} "/s" "$Dir${bits}\${name}"
  ${If} $0 != 0
    StrCpy $Failed "$Failed$Dir${bits}\${name} (regsvr32: $0)$\r$\n"
  ${EndIf}
  ${If} ${FileExists} "$Dir${bits}\${name}${QV_NEW}"
    ${If} ${bits} == 64
      WriteRegStr HKLM "${QV_RUNONCE_KEY}" "${QV_NAME} 64-bit ${name}" '"$WINDIR\System32\regsvr32.exe" /s "$Dir64\${name}"'
    ${ElseIf} ${RunningX64}
      WriteRegStr HKLM "${QV_RUNONCE_KEY}" "${QV_NAME} 32-bit ${name}" '"$WINDIR\SysWOW64\regsvr32.exe" /s "$Dir32\${name}"'
    ${Else}
      WriteRegStr HKLM "${QV_RUNONCE_KEY}" "${QV_NAME} 32-bit ${name}" '"$SYSDIR\regsvr32.exe" /s "$Dir32\${name}"'
    ${EndIf}
  ${EndIf}
!macroend
!macro QV_REGISTER_64 name source
  !insertmacro QV_REGISTER 64 "${name}" "${source}"
!macroend
!macro QV_REGISTER_32 name source
  !insertmacro QV_REGISTER 32 "${name}" "${source}"
!macroend

; Adds the size of one file in $OUTDIR to $R9 (bytes).
!macro QV_ADD_SIZE name source
  ClearErrors
  FileOpen $2 "$OUTDIR\${name}" r
  ${IfNot} ${Errors}
    FileSeek $2 0 END $3
    FileClose $2
    IntOp $R9 $R9 + $3
  ${EndIf}
!macroend

Function .onInit
  !insertmacro QV_NATIVE_VIEW
  !insertmacro QV_REQUIRE_ADMIN
  ReadRegStr $Installed HKLM "${QV_UNINSTALL_KEY}" "DisplayVersion"
  StrCpy $Action "install"
  StrCpy $Welcome "This installs ${QV_NAME} ${QV_VERSION}"
  ${If} $Installed != ""
    ${VersionCompare} "${QV_VERSION}" "$Installed" $0
    ${If} $0 == 0
      StrCpy $Action "repair"
      StrCpy $Welcome "This repairs ${QV_NAME} ${QV_VERSION}"
    ${ElseIf} $0 == 1
      StrCpy $Action "upgrade"
      StrCpy $Welcome "This upgrades ${QV_NAME} $Installed to ${QV_VERSION}"
    ${Else}
      StrCpy $Action "downgrade"
      StrCpy $Welcome "This replaces ${QV_NAME} $Installed with the older ${QV_VERSION}"
      MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
        "${QV_NAME} $Installed is installed, newer than this setup's ${QV_VERSION}.$\r$\n$\r$\nReplace it with the older version?" \
        /SD IDNO IDYES downgrade
      SetErrorLevel ${QV_EXIT_NEWER_INSTALLED}
      Quit
      downgrade:
    ${EndIf}
    ; An update replaces the installed files where they are.
    ReadRegStr $0 HKLM "${QV_UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
    ${AndIf} $INSTDIR != $0
      ${If} $INSTDIR == "$PROGRAMFILES64\${QV_NAME}"
        StrCpy $INSTDIR $0
      ${Else}
        MessageBox MB_OK|MB_ICONSTOP "${QV_NAME} $Installed is installed in $0.$\r$\n$\r$\nTo install it in $INSTDIR, uninstall it first." /SD IDOK
        SetErrorLevel ${QV_EXIT_OTHER_FOLDER}
        Quit
      ${EndIf}
    ${EndIf}
  ${EndIf}
  StrCpy $Welcome "$Welcome: a screen capture device that every DirectShow client lists as a camera (ffmpeg, OBS, browsers, meeting apps), for 64-bit and 32-bit programs, with its settings tool, the recorder qvrecord and qvcamera for the Camera app.$\r$\n$\r$\nClose the programs that capture with it before you go on, or Windows must restart to finish."
FunctionEnd

Function SkipFolderPageOnUpdate
  ${If} $Action != "install"
    Abort
  ${EndIf}
FunctionEnd

; The folders: 64-bit files in $INSTDIR; 32-bit ones in Program Files (x86) beside
; the default folder, else in a subfolder of the chosen one, or where an earlier
; install put them. On 32-bit Windows only the 32-bit files, in $INSTDIR.
Function ChooseFolders
  ${If} ${RunningX64}
    StrCpy $Dir64 $INSTDIR
    ReadRegStr $Dir32 HKLM "${QV_UNINSTALL_KEY}" "InstallLocation32"
    ${If} $Dir32 == ""
      ${If} $INSTDIR == "$PROGRAMFILES64\${QV_NAME}"
        StrCpy $Dir32 "$PROGRAMFILES32\${QV_NAME}"
      ${Else}
        StrCpy $Dir32 "$INSTDIR\${QV_X86_SUBFOLDER}"
      ${EndIf}
    ${EndIf}
  ${Else}
    StrCpy $Dir64 ""
    StrCpy $Dir32 $INSTDIR
  ${EndIf}
FunctionEnd

Function DropStaged
  ${If} $Dir64 != ""
    SetOutPath $Dir64
    !insertmacro QV_FILES_64 QV_DROP_STAGED
  ${EndIf}
  SetOutPath $Dir32
  !insertmacro QV_FILES_32 QV_DROP_STAGED
  SetOutPath $INSTDIR
  !insertmacro QV_DOCS QV_DROP_STAGED
  SetOutPath $TEMP
  ${If} $Action == "install"
    RMDir $Dir32
    RMDir $INSTDIR
  ${EndIf}
FunctionEnd

; A first install that failed takes everything back out again.
Function RollBack
  StrCpy $R8 $Failed
  ${If} $Dir64 != ""
    !insertmacro QV_SERVERS_64 QV_UNREGISTER_64
  ${EndIf}
  !insertmacro QV_SERVERS_32 QV_UNREGISTER_32
  StrCpy $Failed $R8
  !insertmacro QV_REMOVE_FILES
  !insertmacro QV_REMOVE_ENTRIES
FunctionEnd

Section "-${QV_NAME}"
  SetShellVarContext all
  Call ChooseFolders
  DetailPrint "${QV_NAME} ${QV_VERSION} ($Action): 64-bit files in $Dir64, 32-bit files in $Dir32"
  StrCpy $Failed ""

  ; 1. Every file written beside its target: a failure here changes nothing.
  SetOverwrite try
  ClearErrors
  ${If} $Dir64 != ""
    SetOutPath $Dir64
    !insertmacro QV_FILES_64 QV_STAGE
  ${EndIf}
  SetOutPath $Dir32
  !insertmacro QV_FILES_32 QV_STAGE
  SetOutPath $INSTDIR
  !insertmacro QV_DOCS QV_STAGE
  ${If} ${Errors}
    Call DropStaged
    MessageBox MB_OK|MB_ICONSTOP "The files could not be written to $INSTDIR (is the disk full?). Nothing was changed." /SD IDOK
    SetErrorLevel ${QV_EXIT_WRITE_FAILED}
    Abort "Nothing was changed: the files could not be written."
  ${EndIf}

  ; 2. Swapped in.
  ${If} $Dir64 != ""
    SetOutPath $Dir64
    !insertmacro QV_FILES_64 QV_SWAP
  ${EndIf}
  SetOutPath $Dir32
  !insertmacro QV_FILES_32 QV_SWAP
  SetOutPath $INSTDIR
  !insertmacro QV_DOCS QV_SWAP
  ${If} $Failed != ""
    MessageBox MB_OK|MB_ICONSTOP "These files could not be replaced:$\r$\n$Failed$\r$\nRun the setup again to repair ${QV_NAME}." /SD IDOK
    SetErrorLevel ${QV_EXIT_WRITE_FAILED}
    Abort "Files could not be replaced."
  ${EndIf}

  ; 3. Registered, each module with the regsvr32 of its bitness. The modules
  ; register their added devices again too, so an update keeps them.
  ${If} $Dir64 != ""
    !insertmacro QV_SERVERS_64 QV_REGISTER_64
  ${EndIf}
  !insertmacro QV_SERVERS_32 QV_REGISTER_32
  ${If} $Failed != ""
    ${If} $Action == "install"
      Call RollBack
      StrCpy $1 "Nothing was installed."
    ${Else}
      StrCpy $1 "Run the setup again to repair it, or uninstall it."
    ${EndIf}
    MessageBox MB_OK|MB_ICONSTOP "${QV_NAME} could not be registered:$\r$\n$Failed$\r$\n$1" /SD IDOK
    SetErrorLevel ${QV_EXIT_REGISTER_FAILED}
    Abort "Registration failed."
  ${EndIf}

  ; 4. The uninstaller, the Start menu and the "Installed apps" entry.
  WriteUninstaller "$INSTDIR\${QV_UNINSTALLER}"
  CreateDirectory "${QV_MENU}"
  ${If} $Dir64 != ""
    CreateShortCut "${QV_MENU}\Device settings.lnk" "$Dir64\qvdevice.exe" "page" "" 0 SW_SHOWNORMAL "" "Open the capture device's settings"
    CreateShortCut "${QV_MENU}\Check the device.lnk" "$SYSDIR\cmd.exe" \
      '/k ""$Dir64\qvdevice.exe" doctor & echo. & "$Dir32\qvdevice.exe" doctor"' "$Dir64\qvdevice.exe" 0 SW_SHOWNORMAL "" "What 64-bit and 32-bit programs see of the device"
  ${Else}
    CreateShortCut "${QV_MENU}\Device settings.lnk" "$Dir32\qvdevice.exe" "page" "" 0 SW_SHOWNORMAL "" "Open the capture device's settings"
    CreateShortCut "${QV_MENU}\Check the device.lnk" "$SYSDIR\cmd.exe" \
      '/k ""$Dir32\qvdevice.exe" doctor"' "$Dir32\qvdevice.exe" 0 SW_SHOWNORMAL "" "What programs see of the device"
  ${EndIf}
  CreateShortCut "${QV_MENU}\README.lnk" "$INSTDIR\README.txt"
  CreateShortCut "${QV_MENU}\Uninstall ${QV_NAME}.lnk" "$INSTDIR\${QV_UNINSTALLER}"

  StrCpy $R9 0
  ${If} $Dir64 != ""
    SetOutPath $Dir64
    !insertmacro QV_FILES_64 QV_ADD_SIZE
  ${EndIf}
  SetOutPath $Dir32
  !insertmacro QV_FILES_32 QV_ADD_SIZE
  SetOutPath $INSTDIR
  !insertmacro QV_DOCS QV_ADD_SIZE
  !insertmacro QV_ADD_SIZE "${QV_UNINSTALLER}" ""
  IntOp $R9 $R9 + 1023
  IntOp $R9 $R9 / 1024
  SetOutPath $TEMP

  WriteRegStr HKLM "${QV_UNINSTALL_KEY}" "DisplayName" "${QV_NAME}"
  WriteRegStr HKLM "${QV_UNINSTALL_KEY}" "DisplayVersion" "${QV_VERSION}"
  WriteRegDWORD HKLM "${QV_UNINSTALL_KEY}" "VersionMajor" ${QV_V1}
  WriteRegDWORD HKLM "${QV_UNINSTALL_KEY}" "VersionMinor" ${QV_V2}
  WriteRegStr HKLM "${QV_UNINSTALL_KEY}" "Publisher" "${QV_PUBLISHER}"
  WriteRegDWORD HKLM "${QV_UNINSTALL_KEY}" "EstimatedSize" $R9
  WriteRegStr HKLM "${QV_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${QV_UNINSTALL_KEY}" "InstallLocation32" "$Dir32"
  WriteRegStr HKLM "${QV_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${QV_UNINSTALLER},0"
  WriteRegStr HKLM "${QV_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${QV_UNINSTALLER}"'
  WriteRegStr HKLM "${QV_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${QV_UNINSTALLER}" /S'
  ; Nothing to choose: running the setup again repairs.
  WriteRegDWORD HKLM "${QV_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${QV_UNINSTALL_KEY}" "NoRepair" 1

  IfRebootFlag 0 done
    DetailPrint "Restart Windows to finish: files in use are replaced then."
    SetErrorLevel ${QV_EXIT_RESTART}
  done:
SectionEnd

; ---------------------------------------------------------------------------
; The uninstaller

Function un.onInit
  !insertmacro QV_NATIVE_VIEW
  !insertmacro QV_REQUIRE_ADMIN
  ReadRegStr $Installed HKLM "${QV_UNINSTALL_KEY}" "DisplayVersion"
  ReadRegStr $0 HKLM "${QV_UNINSTALL_KEY}" "InstallLocation"
  ${If} $Installed == ""
  ${OrIf} $0 == ""
    MessageBox MB_OK|MB_ICONINFORMATION "${QV_NAME} is not installed." /SD IDOK
    SetErrorLevel ${QV_EXIT_NOT_INSTALLED}
    Quit
  ${EndIf}
  ; The installed folders, whatever folder this copy of the uninstaller runs from.
  StrCpy $INSTDIR $0
  ReadRegStr $Dir32 HKLM "${QV_UNINSTALL_KEY}" "InstallLocation32"
  ${If} ${RunningX64}
    StrCpy $Dir64 $INSTDIR
  ${Else}
    StrCpy $Dir64 ""
    StrCpy $Dir32 $INSTDIR
  ${EndIf}
  StrCpy $KeepSettings 1
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/REMOVESETTINGS" $2
  ${IfNot} ${Errors}
    StrCpy $KeepSettings 0
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ${If} $KeepSettings == 1
  ${AndIfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION \
      "Keep your ${QV_NAME} settings (the device's settings, in the registry and in %APPDATA%\${QV_NAME}) for a later install?" \
      IDYES keep
    StrCpy $KeepSettings 0
    keep:
  ${EndIf}

  ; What tools put on the machine for this user goes first (their native bitness
  ; speaks for both), then unregistration removes the filter, the devices, the
  ; added devices and their categories. If either fails, nothing else is removed.
  StrCpy $Failed ""
  ${If} $Dir64 != ""
    !insertmacro QV_UNDO_64 QV_RUN_UNDO_64
  ${Else}
    !insertmacro QV_UNDO_32 QV_RUN_UNDO_32
  ${EndIf}
  ${If} $Dir64 != ""
  ${AndIf} $Failed == ""
    !insertmacro QV_SERVERS_64 QV_UNREGISTER_64
  ${EndIf}
  ${If} $Failed == ""
    !insertmacro QV_SERVERS_32 QV_UNREGISTER_32
    ${If} $Failed != ""
    ${AndIf} $Dir64 != ""
      ; Back as it was: the 64-bit module registered again.
      !insertmacro QV_SERVERS_64 QV_REREGISTER_64
    ${EndIf}
  ${EndIf}
  ${If} $Failed != ""
    MessageBox MB_OK|MB_ICONSTOP "${QV_NAME} could not be removed:$\r$\n$Failed$\r$\nNothing was removed." /SD IDOK
    SetErrorLevel ${QV_EXIT_UNREGISTER_FAILED}
    Abort "Nothing was removed."
  ${EndIf}

  !insertmacro QV_REMOVE_FILES
  !insertmacro QV_REMOVE_ENTRIES

  ${If} $KeepSettings == 0
    SetShellVarContext current
    DeleteRegKey HKCU "${QV_KEY}"
    RMDir /r "$APPDATA\${QV_NAME}"
    DetailPrint "Removed your settings."
  ${Else}
    DetailPrint "Kept your settings."
  ${EndIf}

  IfRebootFlag 0 done
    DetailPrint "Restart Windows to finish: files in use are removed then."
    SetErrorLevel ${QV_EXIT_RESTART}
  done:
SectionEnd
