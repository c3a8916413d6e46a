#!/usr/bin/env bash
# Remakes libreoffice.xlsx, the register as LibreOffice Calc saves it, from
# the flat spreadsheet below. LibreOffice is needed only to remake it, not to
# build or test: run this by hand (libreoffice-calc-nogui) and commit both.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/libreoffice.fods" <<'FODS'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:automatic-styles>
  <style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold" style:font-weight-asian="bold"/></style:style>
 </office:automatic-styles>
 <office:body>
  <office:spreadsheet>
   <table:table table:name="登记表">
    <table:table-row><table:table-cell office:value-type="string"><text:p>设备登记表</text:p></table:table-cell></table:table-row>
    <table:table-row><table:table-cell/></table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>产品编号</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>线路</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>杆塔号</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>相别</text:p></table:table-cell>
     <table:table-cell/>
     <table:table-cell office:value-type="string"><text:p>备注</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="float" office:value="201901020001"/>
     <table:table-cell office:value-type="string"><text:p><text:span text:style-name="T1">东风</text:span>线</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="12"/>
     <table:table-cell office:value-type="string"><text:p>a相</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell table:formula="of:=[.A4]+1" office:value-type="float" office:value="201901020002"/>
     <table:table-cell table:formula="of:=[.B4]" office:value-type="string" office:string-value="东风线"/>
     <table:table-cell office:value-type="string"><text:p>12-1</text:p></table:table-cell>
     <table:table-cell office:value-type="boolean" office:boolean-value="true"/>
    </table:table-row>
    <table:table-row>
     <table:table-cell table:formula="of:=1/0" office:value-type="float" office:value="0"/>
    </table:table-row>
    <table:table-row><table:table-cell/></table:table-row>
    <table:table-row>
     <table:table-cell table:number-columns-repeated="5"/>
     <table:table-cell office:value-type="string"><text:p>第一行</text:p><text:p>第二行</text:p></table:table-cell>
    </table:table-row>
   </table:table>
   <table:table table:name="第二页">
    <table:table-row><table:table-cell/></table:table-row>
    <table:table-row><table:table-cell/><table:table-cell office:value-type="float" office:value="1.5"/></table:table-row>
    <table:table-row><table:table-cell table:number-columns-repeated="2"/><table:table-cell office:value-type="string"><text:p>x</text:p></table:table-cell></table:table-row>
   </table:table>
  </office:spreadsheet>
 </office:body>
</office:document>
FODS

soffice -env:UserInstallation="file://$work/profile" --headless --convert-to xlsx --outdir "$work" "$work/libreoffice.fods" >/dev/null
cp "$work/libreoffice.xlsx" "$here/libreoffice.xlsx"
