/*
 * Holds the hint panel's help page as one constant string. The page, in Chinese, tells how to add
 * .dwg drawings, the upload, convert and download steps, and where results are saved.
 */
#include "peers/websvc/help_page.h"

const std::string& T3HintInfoPage() {
    // A function-local static is built once on first call, so the returned reference stays valid
    // for the whole program.
    static const std::string page = R"(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>使用说明</title>
<style>
body { margin: 6px; font: 12px/1.45 "微软雅黑", "Microsoft YaHei", sans-serif; color: #203040; background: #fff; }
h1 { font-size: 14px; margin: 0 0 4px; color: #1b4f8a; }
h2 { font-size: 12px; margin: 8px 0 2px; color: #1b4f8a; }
ol, ul { margin: 0; padding-left: 16px; }
li { margin: 1px 0; }
b { color: #802060; }
</style>
</head>
<body>
<h1>自动转 T3 格式</h1>
<h2>添加图纸</h2>
<ul>
<li>点<b>添加图纸</b>选择 .dwg 文件，可多选；</li>
<li>把图纸拖到列表里，或复制后点<b>粘贴图纸</b>（Ctrl+V）。</li>
</ul>
<h2>转换过程</h2>
<ol>
<li>上传图纸（最多同时五个）；</li>
<li>服务器转换，行内显示<b>排队处理中……</b>；</li>
<li>下载结果，显示<b>完成</b>。</li>
</ol>
<p style="margin:3px 0">结果保存在原图纸旁边，文件名后加 <b>_T3.dwg</b>。显示<b>错误图纸</b>表示该图纸无法转换。</p>
<h2>小提示</h2>
<ul>
<li>网络中断或程序退出后，再次联接会从断点继续传输；</li>
<li>关闭窗口后程序在托盘继续工作，从托盘菜单<b>退出</b>；</li>
<li>右键列表可<b>删除已完成</b>或打开文件所在位置。</li>
</ul>
</body>
</html>
)";
    return page;
}
