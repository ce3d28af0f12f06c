#include "foundation/packets/kv_exception.h"

#include <array>

namespace {

// Indexed by the code's absolute value; nullptr marks codes without a message.
constexpr std::array<const char*, 59> kMessages = {
    "操作成功", "操作失败", "未找到数据", "用户未登陆", "用户没有该权限", "用户帐户已存在", "已经登陆", "失效",
    "密码不正确。密码必须正确的大小写。", "服务器没有启动", "权限不存在", nullptr, "帐户余额不足", "无效IP地址",
    nullptr, nullptr, nullptr, "无效用户标识", "无效日期", nullptr, "未知错误", "网络通讯错",
    "用户名称或口令不正确", "未知接口", "未知命令", "不支持命令", "没有空TCP线程", "操作超时", "联接服务器错",
    "数据库操作错", "属性保密", "没有新数据", "用户不存在", "无效路径", "文件版本冲突", "数据已存在", "错误的参数",
    "没找到服务器", nullptr, "无效口令", "无效的EMail地址", "申请口令超过每日限制", "操作发生异常", "权限已存在",
    "服务器忙", "文件被其他用户锁定", "用户离线", "未找到节点", "有子节点，不能删除", "服务调用出错",
    "服务已被其他用户注册", "操作被中断", "IM启动失败", "复制文件失败", "接收附件失败", "附件Cache失败",
    "服务未开通", "没开通服务的权限", "未激活帐号"};

} // namespace

std::string ResultMessage(int32_t code) {
    // Widen first: the most negative code has no 32-bit absolute value.
    const int64_t abs = code < 0 ? -static_cast<int64_t>(code) : code;
    if (abs < static_cast<int64_t>(kMessages.size()) && kMessages[abs] != nullptr) return kMessages[abs];
    return "未知出错代码";
}

void CheckResult(int32_t code) {
    if (code != 0) throw KvException(ResultMessage(code));
}
