; The NembrinScale installer for Windows x64, made by scripts/build-windows with
;   makensis -DVERSION=<x.y.z.w> -DSTAGE=<folder of the files> -DOUTFILE=<setup.exe> NembrinScale.nsi
; It installs for every user of the machine into Program Files, with a Start-menu entry and, when
; chosen, a start of the station at every log-on. The uninstaller removes exactly the files it
; installed; the settings each operator has in %APPDATA% are never touched.
Unicode true
; A 64-bit installer for a 64-bit program: it writes the 64-bit registry and Program Files as they are.
Target amd64-unicode
!include "x64.nsh"
!include "LogicLib.nsh"

Name "NembrinScale ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\NembrinScale"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "NembrinScale"
VIAddVersionKey "FileDescription" "NembrinScale station installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "NembrinScale"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\NembrinScale"

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "NembrinScale needs 64-bit Windows."
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "NembrinScale" SecStation
  SectionIn RO
  SetOutPath "$INSTDIR"
  !include "${STAGE}\..\install-files.nsh"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortCut "$SMPROGRAMS\NembrinScale.lnk" "$INSTDIR\NembrinScale.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "NembrinScale"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "NembrinScale"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\NembrinScale.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section /o "Start when the operator logs on" SecAutostart
  CreateShortCut "$SMSTARTUP\NembrinScale.lnk" "$INSTDIR\NembrinScale.exe"
SectionEnd

Section "Uninstall"
  Delete "$SMSTARTUP\NembrinScale.lnk"
  Delete "$SMPROGRAMS\NembrinScale.lnk"
  !include "${STAGE}\..\uninstall-files.nsh"
  Delete "$INSTDIR\Uninstall.exe"
  ; Only empty folders go: anything a person put there stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
